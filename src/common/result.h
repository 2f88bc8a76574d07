// A value or a one-line error text. Errors that users see are texts, not codes, so a
// failing core function hands back the exact text instead of throwing across modules.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillon {

struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// [[nodiscard]]: a Result dropped unread is a failure nobody hears of. Where a failure is meant to
// be ignored, say so with a (void) cast and a reason.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error.text)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

// For functions whose success carries no value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Status(Unit{}); }

}  // namespace quillon

// The value of a successful Result, or else a return of its error from the enclosing function,
// which must itself return a Result or a Status:
//   const std::string name = QUILLON_TRY(args.text("name"));
//   QUILLON_TRY(check_target(args, "target"));
// A statement expression, a GNU extension that GCC and Clang both accept.
#define QUILLON_TRY(...)                                                               \
  __extension__({                                                                      \
    auto quillon_try_result = (__VA_ARGS__);                                           \
    if (!quillon_try_result) return ::quillon::make_error(quillon_try_result.error()); \
    std::move(quillon_try_result).value();                                             \
  })
