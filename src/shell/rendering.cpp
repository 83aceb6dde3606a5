/*
 * Decides between accelerated and software drawing from the forcing variable's value first and the
 * GL renderer's name second. quick_rendering settles what it can with an X extension query; where
 * it leaves the choice empty, probe_gl_renderer makes a throwaway EGL context to learn the name,
 * which choose_rendering then judges. A server without DRI is expressed as a renderer name too, so
 * it passes through the same judgement as a real driver.
 */
#include "shell/rendering.h"
#include "core/ascii.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace corvalith::shell {

namespace {}  // namespace

// Matches anywhere in the name and in any case: "llvmpipe (LLVM, 256 bits)" counts as software,
// and so does kNoDriRenderer, through "software rasterizer". A name that matches nothing, even an
// empty one, counts as hardware.
bool is_software_renderer(std::string_view gl_renderer) {
  // Mesa's CPU drivers (also behind zink on lavapipe), Google's and Microsoft's.
  static constexpr std::array<std::string_view, 7> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader", "basic render driver"};
  const std::string name = ascii::to_lower(gl_renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

// Case is ignored, so "ON" forces on. An unset variable and an unknown word such as "auto" both
// give none, which leaves the decision to detection.
std::optional<RenderingChoice> forced_rendering(std::optional<std::string_view> forced) {
  if (!forced) return std::nullopt;
  const std::string v = ascii::to_lower(*forced);
  if (v == "on" || v == "1" || v == "always")
    return RenderingChoice{true, std::string("forced on by ") + kAccelerationVariable};
  if (v == "off" || v == "0" || v == "never")
    return RenderingChoice{false, std::string("forced off by ") + kAccelerationVariable};
  return std::nullopt;
}

// The order matters: a forced value wins even where no GL context could be made.
RenderingChoice choose_rendering(std::optional<std::string_view> forced,
                                 const std::optional<std::string>& gl_renderer) {
  if (auto choice = forced_rendering(forced)) return *choice;
  if (!gl_renderer) return {false, "no GL context on this display"};
  if (is_software_renderer(*gl_renderer)) return {false, "software GL: " + *gl_renderer};
  return {true, "GL: " + *gl_renderer};
}

namespace {

// An X server without DRI (Xvfb, Xvnc, a VM's plain frame buffer) gives its clients software
// GL only. Asking takes a round trip, where making a GL context loads the whole driver.
bool has_dri(Display* x) {
  // Xlib requires these three outputs; only the yes or no is used.
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(x, "DRI3", &opcode, &event, &error) || XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

// A display that cannot be opened counts as one without DRI.
bool x_server_has_dri() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  const bool dri = has_dri(x);
  XCloseDisplay(x);
  return dri;
}

// Only the start of GDK_BACKEND is compared: "x11,wayland" means X11 even with WAYLAND_DISPLAY
// set, while "wayland,x11" leaves Wayland in place.
bool on_wayland() {
  const char* backend = std::getenv("GDK_BACKEND");
  return std::getenv("WAYLAND_DISPLAY") && !(backend && std::strncmp(backend, "x11", 3) == 0);
}

}  // namespace

QuickRendering quick_rendering(std::optional<std::string_view> forced) {
  QuickRendering out;
  // Assigns and tests at once: a forced choice returns with no connection opened.
  if ((out.choice = forced_rendering(forced))) return out;
  if (on_wayland() || !std::getenv("DISPLAY")) return out;
  Display* x = XOpenDisplay(nullptr);
  if (!x) return out;
  // The deleter restores the type that shared_ptr<void> hides; the last copy dropped closes the
  // connection.
  out.display = std::shared_ptr<void>(x, [](void* d) { XCloseDisplay(static_cast<Display*>(d)); });
  if (!has_dri(x)) out.choice = choose_rendering(std::nullopt, std::string(kNoDriRenderer));
  return out;
}

// Every EGL object made here is released before returning, and a failure at any step of the
// context's making leaves the answer empty.
std::optional<std::string> probe_gl_renderer() {
  const bool wayland = on_wayland();
  if (!wayland && !std::getenv("DISPLAY")) return std::nullopt;
  if (!wayland && !x_server_has_dri()) return std::string(kNoDriRenderer);
  // With no native display given, Mesa connects to the one the environment names.
  EGLDisplay display =
      eglGetPlatformDisplay(wayland ? EGL_PLATFORM_WAYLAND_KHR : EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return std::nullopt;
  std::optional<std::string> renderer;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                   EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attribs, &config, 1, &count) && count > 0) {
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // One off-screen pixel is enough: the surface exists only so that the context can be made
    // current, without a window.
    const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attribs);
    using GetString = const unsigned char* (*)(unsigned int);
    // Looked up at run time through EGL, as glGetString answers only while a context is current.
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    constexpr unsigned int kGlRenderer = 0x1F01;
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && get_string &&
        eglMakeCurrent(display, surface, surface, context)) {
      // Copied into the string here, because the driver owns the text and is shut down below.
      if (const unsigned char* name = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(name);
      // Unbound first: EGL puts off destroying a context or surface that is still current.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglTerminate(display);
  // Drops EGL's per-thread state, which eglTerminate leaves behind on the calling thread.
  eglReleaseThread();
  return renderer;
}

}  // namespace corvalith::shell
