// How the web view draws: with WebKitGTK's accelerated compositing, or painting in software.
// On a software GL driver (Mesa's llvmpipe, softpipe, swrast: virtual machines, remote
// desktops, Xvfb) compositing repaints whole layers on the CPU for every animation frame and
// has left pages stale, so it is turned off there; on a real GPU it stays on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvalith::shell {

// The environment variable that forces the choice: "on" or "off"; anything else is automatic.
inline constexpr const char* kAccelerationVariable = "CORVALITH_HARDWARE_ACCELERATION";

struct RenderingChoice {
  bool accelerated = false;
  std::string reason;  // for the log line
};

// True for the renderer names of software GL drivers.
bool is_software_renderer(std::string_view gl_renderer);

// The choice the forcing variable's value makes, if it makes one ("on", "off").
std::optional<RenderingChoice> forced_rendering(std::optional<std::string_view> forced);

// The choice from the forcing variable's value (or none) and the display's GL renderer name
// (none when no GL context could be made: then nothing could be accelerated either).
RenderingChoice choose_rendering(std::optional<std::string_view> forced, const std::optional<std::string>& gl_renderer);

// What probe_gl_renderer answers for an X server without DRI, where GL can only be software.
inline constexpr const char* kNoDriRenderer = "software rasterizer (the X server has no DRI)";

struct QuickRendering {
  // Known without making a GL context: forced by the variable, or an X server without DRI.
  // None where only probe_gl_renderer can tell (a DRI server, Wayland).
  std::optional<RenderingChoice> choice;
  // The X connection the check used, open until this is dropped: an X server whose last client
  // leaves resets itself and hangs up on connections that arrive meanwhile, so it is dropped
  // only once the toolkit has its own.
  std::shared_ptr<void> display;
};

// A round trip on an X connection of its own, not a driver load.
QuickRendering quick_rendering(std::optional<std::string_view> forced);

// The GL renderer name of the display the program runs on, found through EGL on the X11 or
// Wayland display named by the environment; none when EGL has no context to give. Callable
// from any thread (it opens its own connection); takes some tens of milliseconds.
std::optional<std::string> probe_gl_renderer();

}  // namespace corvalith::shell
