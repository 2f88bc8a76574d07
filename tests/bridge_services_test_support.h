// Shared by the service group tests: every group registered as the application does, over
// recording fakes of the desktop effects (dialogs, the browser, the credential store). The real
// ones are exercised end to end through the application.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/services.h"
#include "common/identity.h"

namespace quillon::bridge::testing {

// What the fakes were asked to do, and what they answer.
struct Desk {
  std::vector<std::string> opened;
  std::vector<OpenDialogOptions> open_requests;
  std::optional<std::vector<std::string>> chosen;
  std::vector<std::string> asked_accounts;
  std::vector<std::pair<std::string, std::string>> stored;
  std::optional<std::string> stored_secret;
  std::optional<std::string> keyring_error;
  std::optional<std::vector<std::string>> links;
  // An open dialog whose answer the test gives later.
  Done<Result<std::optional<std::vector<std::string>>>> pending_dialog;
  bool hold_dialog = false;
};

inline HostServices fake_services(Desk& desk) {
  HostServices services;
  services.open_dialog = [&desk](OpenDialogOptions options, auto done) {
    desk.open_requests.push_back(options);
    if (desk.hold_dialog) {
      desk.pending_dialog = std::move(done);
      return;
    }
    done(desk.chosen);
  };
  services.save_dialog = [](SaveDialogOptions, auto done) {
    done(std::optional<std::string>("/saved"));
  };
  services.message_dialog = [](MessageDialogOptions, auto done) { done(nlohmann::json(true)); };
  services.open_uri = [&desk](std::string uri, auto done) {
    desk.opened.push_back(uri);
    if (uri.find("fail") != std::string::npos) return done(make_error("no handler for it"));
    done(ok_status());
  };
  services.get_secret = [&desk](std::string account, auto done) {
    desk.asked_accounts.push_back(account);
    if (desk.keyring_error) return done(make_error(*desk.keyring_error));
    done(desk.stored_secret);
  };
  services.set_secret = [&desk](std::string account, std::string secret, auto done) {
    if (desk.keyring_error) return done(make_error(*desk.keyring_error));
    desk.stored.emplace_back(account, secret);
    done(ok_status());
  };
  services.delete_secret = [&desk](std::string account, auto done) {
    desk.asked_accounts.push_back(account);
    done(ok_status());
  };
  services.current_links = [&desk] { return desk.links; };
  return services;
}

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : events_(nullptr), dispatcher_({std::string(kAppOrigin)}) {
    register_service_groups(dispatcher_, events_, fake_services(desk_));
  }

  // Dispatches and insists on exactly one answer before dispatch returns.
  Answer call(std::string_view command, std::string_view args) {
    std::vector<Answer> answers;
    dispatcher_.dispatch(command, args, kAppOrigin,
                         [&](Answer answer) { answers.push_back(answer); });
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{false, "no answer"} : answers.front();
  }

  Desk desk_;
  EventRegistry events_;
  Dispatcher dispatcher_;
};

}  // namespace quillon::bridge::testing
