// What a second launch or the system hands the running instance: the hand-over message parser
// and the link filter, fed the same arbitrary bytes. A peer of the same user writes the message,
// and a link can come from any web page, so none of it is trusted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "common/utf8.h"
#include "deeplink/links.h"
#include "single_instance/message.h"

namespace {

namespace deeplink = quillon::deeplink;
namespace single_instance = quillon::single_instance;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "deeplink_fuzzer: %s\n", what);
  std::abort();
}

// The "urls" of a payload the core relays to the page, which must be one JSON object of that
// single member holding strings.
std::vector<std::string> payload_urls(const std::string& payload) {
  const auto json = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.size() != 1 || !json.contains("urls") ||
      !json["urls"].is_array()) {
    fail("a relayed payload is not {\"urls\":[...]}");
  }
  std::vector<std::string> urls;
  for (const auto& url : json["urls"]) {
    if (!url.is_string()) fail("a relayed payload holds a URL that is not a string");
    urls.push_back(url.get<std::string>());
  }
  return urls;
}

void check_handover(std::string_view bytes) {
  const auto handover = single_instance::decode_handover(bytes);
  if (handover.has_value() != quillon::is_valid_utf8(bytes)) {
    fail("decode_handover must take exactly the well-formed UTF-8 messages");
  }
  if (!handover) return;

  // What a second launch would send for the same directory and arguments reads back the same.
  const auto again = single_instance::decode_handover(
      single_instance::encode_handover(handover->cwd, handover->args));
  if (!again || *again != *handover) fail("a decoded message does not survive encode and decode");

  const auto payload = deeplink::second_launch_payload(handover->args);
  const auto links = deeplink::launch_links(handover->args);
  if (payload.has_value() == links.empty()) fail("a payload must be sent exactly when links came");
  for (const auto& link : links) {
    if (!link.starts_with(quillon::kLinkPrefix)) fail("a relayed argument is not a quillon link");
  }
  if (payload && payload_urls(*payload) != links) fail("the payload does not carry the links");
}

void check_url(std::string_view text) {
  const auto url = deeplink::serialize_absolute_url(text);
  if (!url) return;
  if (url->empty()) fail("an empty URL was accepted");
  const std::size_t colon = url->find(':');
  if (colon == std::string::npos || colon == 0) fail("an accepted URL has no scheme");
  for (std::size_t i = 0; i < url->size(); ++i) {
    const auto c = static_cast<unsigned char>((*url)[i]);
    if (c <= 0x20 || c == 0x7F) fail("an accepted URL holds a control character or space");
    if (i < colon && c >= 'A' && c <= 'Z') fail("an accepted URL's scheme is not lower case");
  }
  if (deeplink::serialize_absolute_url(*url) != url) fail("serialising a URL twice changes it");
}

void check_new_url_payload(std::string_view bytes) {
  const auto urls = deeplink::parse_new_url_payload(bytes);
  const auto relayed = deeplink::relay_payload(bytes);
  if (urls.has_value() != relayed.has_value()) fail("relay and parse disagree on a payload");
  if (!urls) return;
  for (const auto& url : *urls) {
    if (deeplink::serialize_absolute_url(url) != url) fail("a parsed URL is not in serial form");
  }
  if (payload_urls(*relayed) != *urls) fail("the relayed payload does not carry the parsed URLs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_handover(bytes);
  check_url(bytes);
  check_new_url_payload(bytes);
  return 0;
}
