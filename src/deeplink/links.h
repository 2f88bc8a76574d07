// How "quillon" links reach the page as "deep-link-auth". They come two ways: as the arguments
// of a second launch, which the running instance relays as they stand; and as URLs the system
// opened, which the page hears of first as "deep-link://new-url" and which the relay then passes
// on in their serialised form. Both end in the same payload, {"urls":[...]}. The core only
// relays: it never looks inside a link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::deeplink {

// The links among a launch's arguments, by the one rule for every launch: the arguments after the
// program path that begin with kLinkPrefix (compared byte for byte, so "QUILLON://" is not one),
// in order.
std::vector<std::string> launch_links(const std::vector<std::string>& args);

// {"urls":[...]} without spaces; text outside ASCII is kept as UTF-8.
std::string deep_link_payload_json(const std::vector<std::string>& urls);

// The "deep-link-auth" payload for a second launch, or nothing when it carried no link.
std::optional<std::string> second_launch_payload(const std::vector<std::string>& args);

// A text that holds an absolute URL, in serialised form, or nothing. This follows a URL
// parser only as far as the "scheme://..." links the system hands us need: leading and
// trailing C0 controls and spaces are stripped and tabs and newlines removed; the scheme must
// be an ASCII letter followed by letters, digits, "+", "-" or ".", then ":", and is lower-cased;
// a control character or space left anywhere else refuses the text. Everything after the
// scheme is kept as received, which is the standard serialisation of a "quillon://host/path"
// link (its host is opaque and keeps its case). Percent-encoding, dot segments and the hosts
// of http-like schemes are not normalised; the page parses strictly.
std::optional<std::string> serialize_absolute_url(std::string_view text);

// The URL texts of a "deep-link://new-url" payload, or nothing unless it is a JSON array of
// strings that each hold an absolute URL.
std::optional<std::vector<std::string>> parse_new_url_payload(std::string_view payload);

// The "deep-link-auth" payload relayed for a "deep-link://new-url" payload, or nothing.
std::optional<std::string> relay_payload(std::string_view new_url_payload);

// The first instance's own launch links, as the URLs the system asked it to open (on Linux the
// desktop starts the program with the link as an argument): launch_links() in serialised form,
// leaving out a link that is no URL (a space inside), which the relay would refuse.
std::vector<std::string> opened_urls_of_launch(const std::vector<std::string>& args);

}  // namespace quillon::deeplink
