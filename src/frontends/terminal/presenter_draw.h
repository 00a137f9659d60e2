// The presenter's drawing: the screen memory, the state and the latest
// notice on the terminal, at most 50 frames a second, inside the waits.
#pragma once

#include <cstdint>

int64_t presenter_now_ns();
// The screen, the state or the notice's freshness has changed since the last frame.
bool presenter_frame_wanted();
void presenter_draw_frame();
// A frame waits for the rate limit, and for enough time before the
// deadline unless the screen has gone stale.
void presenter_draw_if_due(int64_t deadline_ns);
// When a wait must end to draw the next frame (or to let a notice go).
int64_t presenter_next_frame_ns(int64_t now_ns);
