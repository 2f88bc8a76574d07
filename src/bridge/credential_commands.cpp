#include "bridge/credential_commands.h"

#include <optional>
#include <string>
#include <utility>

namespace quillon::bridge {
namespace {

Answer stored_or_null(const std::optional<std::string>& secret) {
  return success(text_or_null(secret));
}

}  // namespace

void register_credentials_group(Dispatcher& dispatcher, const SharedServices& services) {
  CommandTable commands;
  commands["get"] = answer_later([services](const Arguments& args) -> Result<Later> {
    std::string account = QUILLON_TRY(args.text("account"));
    return Later([services, account = std::move(account)](Reply reply) mutable {
      services->get_secret(std::move(account), answer_with(std::move(reply), stored_or_null));
    });
  });
  commands["set"] = answer_later([services](const Arguments& args) -> Result<Later> {
    std::string account = QUILLON_TRY(args.text("account"));
    std::string secret = QUILLON_TRY(args.secret("secret"));
    return Later([services, account = std::move(account),
                  secret = std::move(secret)](Reply reply) mutable {
      services->set_secret(std::move(account), std::move(secret), answer_with(std::move(reply)));
    });
  });
  commands["delete"] = answer_later([services](const Arguments& args) -> Result<Later> {
    std::string account = QUILLON_TRY(args.text("account"));
    return Later([services, account = std::move(account)](Reply reply) mutable {
      services->delete_secret(std::move(account), answer_with(std::move(reply)));
    });
  });
  dispatcher.register_group("credentials", std::move(commands));
}

}  // namespace quillon::bridge
