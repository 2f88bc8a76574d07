(function () {
  "use strict";
  if (window.__QUILLON__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillon;
  if (!handler) return;
  var callbacks = new Map();
  var nextId = 1;

  function invoke(command, args, options) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args, options: options === undefined ? null : options });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    // The answer is the value's JSON text; a failure's value comes behind a "!", which no JSON
    // text starts with. Large values (a file, a listing) are parsed once and never copied here.
    return handler.postMessage(text).then(function (answer) {
      if (answer.charCodeAt(0) === 33) throw JSON.parse(answer.slice(1));
      return JSON.parse(answer);
    });
  }

  function transformCallback(callback, once) {
    var id = nextId++;
    callbacks.set(id, { callback: callback, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(id, text) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(JSON.parse(text));
  }

  Object.defineProperty(window, "__QUILLON__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      __deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });

  // Links meant for a new window open in the system's handler instead of navigating the app.
  document.addEventListener("click", function (event) {
    var node = event.target;
    while (node && node.nodeName !== "A") node = node.parentNode;
    if (!node || node.target !== "_blank" || !node.href) return;
    var url;
    try { url = new URL(node.href, document.baseURI); } catch (error) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    event.preventDefault();
    invoke("plugin:shell|open", { path: url.href });
  }, true);

  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) });
  };
  window.confirm = function (message) {
    invoke("plugin:dialog|confirm", { message: String(message === undefined ? "" : message) });
    return false;
  };
})();
