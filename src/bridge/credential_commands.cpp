#include "bridge/credential_commands.h"

#include <optional>
#include <string>
#include <utility>

namespace quillon::bridge {

void register_credentials_group(Dispatcher& dispatcher, const SharedServices& services) {
  CommandTable commands;
  commands["get"] = [services](const Arguments& args, Reply reply) {
    auto account = args.text("account");
    if (!account) return reply(failure(account.error()));
    services->get_secret(std::move(*account),
                         [reply = std::move(reply)](Result<std::optional<std::string>> secret) {
                           if (!secret) return reply(failure(secret.error()));
                           reply(success(text_or_null(*secret)));
                         });
  };
  commands["set"] = [services](const Arguments& args, Reply reply) {
    auto account = args.text("account");
    if (!account) return reply(failure(account.error()));
    auto secret = args.secret("secret");
    if (!secret) return reply(failure(secret.error()));
    services->set_secret(
        std::move(*account), std::move(*secret),
        [reply = std::move(reply)](const Status& stored) { reply(status_answer(stored)); });
  };
  commands["delete"] = [services](const Arguments& args, Reply reply) {
    auto account = args.text("account");
    if (!account) return reply(failure(account.error()));
    services->delete_secret(std::move(*account), [reply = std::move(reply)](const Status& deleted) {
      reply(status_answer(deleted));
    });
  };
  dispatcher.register_group("credentials", std::move(commands));
}

}  // namespace quillon::bridge
