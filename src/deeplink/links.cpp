#include "deeplink/links.h"

#include <nlohmann/json.hpp>

#include "common/identity.h"

namespace quillon::deeplink {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::vector<std::string> launch_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (std::size_t index = 1; index < args.size(); ++index) {
    if (args[index].starts_with(kLinkPrefix)) links.push_back(args[index]);
  }
  return links;
}

std::string deep_link_payload_json(const std::vector<std::string>& urls) {
  nlohmann::ordered_json payload;
  payload["urls"] = urls;
  // Texts that reach here have been checked as UTF-8; replacing is only a guard against throwing.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> second_launch_payload(const std::vector<std::string>& args) {
  const auto links = launch_links(args);
  if (links.empty()) return std::nullopt;
  return deep_link_payload_json(links);
}

std::optional<std::string> serialize_absolute_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  }
  if (url.empty() || !is_ascii_alpha(url.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < url.size() && is_scheme_char(url[colon])) ++colon;
  if (colon == url.size() || url[colon] != ':') return std::nullopt;
  for (const char c : url) {
    if (is_c0_or_space(c) || c == '\x7f') return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (url[i] >= 'A' && url[i] <= 'Z') url[i] = static_cast<char>(url[i] - 'A' + 'a');
  }
  return url;
}

std::optional<std::vector<std::string>> parse_new_url_payload(std::string_view payload) {
  const auto json = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  urls.reserve(json.size());
  for (const auto& element : json) {
    if (!element.is_string()) return std::nullopt;
    auto url = serialize_absolute_url(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

std::optional<std::string> relay_payload(std::string_view new_url_payload) {
  const auto urls = parse_new_url_payload(new_url_payload);
  if (!urls) return std::nullopt;
  return deep_link_payload_json(*urls);
}

std::vector<std::string> opened_urls_of_launch(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (const auto& link : launch_links(args)) {
    if (auto url = serialize_absolute_url(link)) urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace quillon::deeplink
