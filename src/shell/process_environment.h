// The process environment the window settles around GTK's start: the session bus, the web
// engine's freed memory, GTK's and the program's GL and EGL, the accessibility bus. Each keeps
// a value the player set, and what the program's own children must not inherit is withheld
// from them (platform::withhold_from_children).
#pragma once

namespace corvalith::shell {

// Whether the session has a bus; without one, its address is pointed nowhere so that GIO
// starts none that would outlive the program. Before any thread starts.
bool settle_session_bus();

// The web engine's processes give blocks freed after a page back to the system. Before any
// thread starts.
void return_freed_web_memory();

// For a view that paints in software: GTK does not load the GL driver while it opens the
// display, and the program's EGL finds no vendor while the web context is made. Before any
// thread starts.
void keep_toolkit_off_gl();
void hold_program_off_egl();
// Once the web context is made: the page's processes, started after it, get EGL's vendors back
// (nothing when hold_program_off_egl held nothing back). Main thread.
void give_web_processes_egl();

// Asks the session bus for the accessibility bus, so that its launcher starts while GTK does;
// nothing without a session bus or with NO_AT_BRIDGE set. Blocks for the answer: call it on a
// helper thread.
void warm_accessibility_bus(bool session_bus);

}  // namespace corvalith::shell
