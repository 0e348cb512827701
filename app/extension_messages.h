#pragma once

#include <string>

#include "analysis/frame.h"

// What the window and the page's extension, in WebKit's web process, say to
// each other: the one declaration both processes build from.

namespace glowbeat {

// A frame as the web process's extension takes it: one character a level,
// its code point the level plus kFrameCodeOffset, in UTF-8. Levels from the
// analyzer (-120..710) need one or two bytes each, so that a frame travels
// to the web process in a single small message instead of the frame's text
// (up to 8 KB, which WebKit sends through a fresh shared-memory segment).
inline constexpr int kFrameCodeOffset = 121;

// The user messages between the window and the extension: a frame, with
// its codes and the rate as parameters of this type, and the extension's
// word that it is there, without parameters.
inline constexpr char kFrameMessage[] = "frame";
inline constexpr char kFrameMessageType[] = "(sd)";
inline constexpr char kExtensionReadyMessage[] = "ready";

// Replaces `out` with the frame's codes. False, with `out` unspecified, for
// a level whose code would not be a character outside the surrogates (below
// -120 or above 55174): such a frame goes as text.
bool frame_codes(std::string& out, const SpectrumFrame& frame);

}  // namespace glowbeat
