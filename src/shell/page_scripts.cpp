/*
 * Builds the page-side JavaScript as text: a frozen global describing the view, and two
 * self-contained scripts that turn clicks and dialogs into JSON messages of a command and its
 * arguments, posted to the native message handler.
 */
#include "shell/page_scripts.h"

namespace corvalith::shell {

std::string globals_script(bool shows_webgl) {
  // The flag is spliced in as a bare JavaScript boolean; freezing the object and locking the
  // property keep page scripts from changing either.
  return std::string(R"JS(
Object.defineProperty(window, '__CORVALITH__', {
  value: Object.freeze({ platform: 'linux', showsWebGL: )JS") +
         (shows_webgl ? "true" : "false") + R"JS( }), writable: false, configurable: false });
)JS";
}

// A click may land on an element inside the link, so the handler climbs to the nearest anchor. The
// default action is cancelled only for a link it forwards.
const char* const kLinkScript = R"JS(
(function () {
  function invoke(cmd, args) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvalith;
    return h ? h.postMessage(JSON.stringify({ cmd: cmd, args: args })) : Promise.resolve(null);
  }
  function onClick(e) {
    var el = e.target;
    while (el && !(el.tagName && el.tagName.toLowerCase() === 'a')) el = el.parentElement;
    if (!el) return;
    var href = el.href;
    if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === '_blank') {
      e.preventDefault();
      invoke('plugin:shell|open', { path: href });
    }
  }
  function attach() { document.addEventListener('click', onClick); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attach);
  else attach();
})();
)JS";

// A reply that is not ok is thrown, so callers see a rejected promise; alert swallows it because
// its callers get nothing to catch.
const char* const kDialogScript = R"JS(
(function () {
  function invoke(cmd, args) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvalith;
    if (!h) return Promise.reject('no bridge');
    return h.postMessage(JSON.stringify({ cmd: cmd, args: args })).then(function (text) {
      var answer = JSON.parse(text);
      if (!answer.ok) throw answer.error;
      return answer.value;
    });
  }
  window.alert = function (message) {
    invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
)JS";

}  // namespace corvalith::shell
