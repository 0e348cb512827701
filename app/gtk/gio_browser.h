#pragma once

#include <string>

#include "app/shell.h"

namespace glowbeat {

// The desktop's default handler for https addresses, as GIO finds it.
class GioBrowser final : public Browser {
 public:
  GioBrowser() = default;
  GioBrowser(const GioBrowser&) = delete;
  GioBrowser& operator=(const GioBrowser&) = delete;

  // Starts the handler and returns at once; GIO's answer comes back on the
  // main context, where a failure is handed to `failed`.
  void open(const std::string& address, FailureCallback failed) override;
};

}  // namespace glowbeat
