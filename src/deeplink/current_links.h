// The "deep-link" group's memory of the most recent report of opened URLs, which
// "plugin:deep-link|get_current" answers with. Lives in memory only; empty at every start.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillon::deeplink {

// Read and replaced from any thread.
class CurrentLinks {
 public:
  void replace(std::vector<std::string> urls);
  // Nothing before the first report.
  std::optional<std::vector<std::string>> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> links_;
};

}  // namespace quillon::deeplink
