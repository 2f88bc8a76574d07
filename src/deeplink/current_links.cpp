#include "deeplink/current_links.h"

#include <utility>

namespace quillon::deeplink {

void CurrentLinks::replace(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  links_ = std::move(urls);
}

std::optional<std::vector<std::string>> CurrentLinks::get() const {
  std::lock_guard lock(mutex_);
  return links_;
}

}  // namespace quillon::deeplink
