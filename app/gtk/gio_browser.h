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

  // Starts the handler and returns at once; its outcome is not looked at.
  void open(const std::string& address) override;
};

}  // namespace glowbeat
