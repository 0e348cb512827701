#pragma once

namespace glowbeat {

// Keeps the memory of freed frame-sized buffers in the process for the next
// frame, instead of giving it back to the kernel each time.
void keep_frame_buffers();

// Says the frames have become smaller (the window left full screen, say):
// once they have stayed so for a moment, the freed memory of the larger
// ones goes back to the kernel. Nothing unless frame buffers are kept.
void frame_buffers_shrank();

}  // namespace glowbeat
