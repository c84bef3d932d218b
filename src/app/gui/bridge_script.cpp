#include "app/gui/app_context.hpp"

namespace vella::app::gui {

// Runs at document start in the top frame of the page's own origin only. Calls travel as
// one JSON text [name, args]; the answer is a JSON envelope {ok, value | error}, so a
// rejection is always the back end's plain error text.
std::string_view bridge_script() {
  return R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'vellaquint:' || location.host !== 'app') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.vella;
  if (!port) return;
  var post = port.postMessage.bind(port);
  var stringify = JSON.stringify, parse = JSON.parse;
  var listeners = new Map();

  function text(e) { return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e); }

  function invoke(name, args) {
    var message;
    try {
      message = stringify([String(name), args === undefined ? null : args]);
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(envelope, function (e) { return envelope(text(e)); });
  }

  // The shell sends every answer as the reply's error text; anything that is not its
  // envelope is a failure of the channel itself, passed on as text.
  function envelope(reply) {
    var r;
    try { r = parse(reply); } catch (e) { throw String(reply); }
    if (!r || typeof r !== 'object' || typeof r.ok !== 'boolean') throw String(reply);
    if (r.ok) return r.value;
    throw r.error;
  }

  function listen(name, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: handler is not a function');
    var key = String(name);
    var list = listeners.get(key);
    if (!list) { list = []; listeners.set(key, list); }
    var entry = { handler: handler };
    list.push(entry);
    return function unlisten() {
      var i = list.indexOf(entry);
      if (i >= 0) list.splice(i, 1);
    };
  }

  function emit(name, payloadText) {
    var list = listeners.get(String(name));
    if (!list || list.length === 0) return;
    var payload = parse(payloadText);
    list.slice().forEach(function (entry) {
      // One failing handler must not keep the others from hearing the event.
      try { entry.handler(payload); } catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }

  Object.defineProperty(window, '__VELLA_BRIDGE__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
}

}  // namespace vella::app::gui
