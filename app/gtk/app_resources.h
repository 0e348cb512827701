#pragma once

#include <string>

namespace glowbeat {

// Files built into the program: the scripts the web view injects and the
// window's style sheet.
enum class AppResource { page_bridge, message_relay, settings_bridge, settings_relay, window_style };

std::string app_resource_text(AppResource resource);

}  // namespace glowbeat
