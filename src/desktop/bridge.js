// The page's side of the bridge: invoke and listen, and the plug-ins' page scripts. Only the
// top frame of a local page gets it; the token tells the native side the call came from here.
(() => {
  if (window.top !== window || window.__VELLOMA__ || !window.webkit?.messageHandlers?.velloma) {
    return;
  }
  const channel = window.webkit.messageHandlers.velloma;
  const token = "__VELLOMA_TOKEN__";
  const listeners = new Map();
  let nextListener = 1;

  // Arguments cross as JSON. What JSON cannot carry (functions, symbols, big integers, cycles,
  // nesting past the native reader's depth) is refused here, at once, instead of never answering.
  const maxDepth = 100;
  const unsendable = (value, depth, open) => {
    switch (typeof value) {
      case "function":
        return "a function";
      case "symbol":
        return "a symbol";
      case "bigint":
        return "a big integer";
      case "object":
        break;
      default:
        return null;
    }
    if (value === null) return null;
    if (depth > maxDepth) return `nesting deeper than ${maxDepth} levels`;
    if (open.has(value)) return "a cycle";
    open.add(value);
    for (const key of Object.keys(value)) {
      const found = unsendable(value[key], depth + 1, open);
      if (found) return found;
    }
    open.delete(value);
    return null;
  };

  // Calls waiting for their answer, by id. The native side answers through __answer, in order
  // with the events it emitted before; the message's own reply only says whether it was taken.
  // Ids carry this document's own random part, so a late answer meant for an earlier document
  // of the window can never settle a call of this one.
  const pending = new Map();
  const documentPart = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) =>
    n.toString(16),
  ).join("");
  let nextCall = 1;

  const invoke = (cmd, args) => {
    const name = String(cmd);
    let found;
    try {
      found = unsendable(args ?? {}, 1, new Set());
    } catch (failure) {
      found = String(failure?.message ?? failure);
    }
    if (found) return Promise.reject(`invalid args for command ${name}: the arguments hold ${found}`);
    const id = `${documentPart}-${nextCall++}`;
    let sent;
    try {
      sent = channel.postMessage({ token, id, cmd: name, args: args ?? {} });
    } catch (failure) {
      return Promise.reject(String(failure?.message ?? failure));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      sent.then(undefined, (failure) => {
        pending.delete(id);
        reject(String(failure?.message ?? failure));
      });
    });
  };

  // Called by the native side with a call's answer: {ok:true,value} or {ok:false,error}.
  const answer = (id, outcome) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (outcome.ok) call.resolve(outcome.value);
    else call.reject(outcome.error);
  };

  const listen = (event, handler) => {
    const id = nextListener++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return Promise.resolve(() => handlers.delete(id));
  };

  // Called by the native side for every event, in the order they were emitted.
  const dispatch = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event, payload });
      } catch (failure) {
        console.error(failure);
      }
    }
  };

  Object.defineProperty(window, "__VELLOMA__", {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch, __answer: answer }),
    writable: false,
    configurable: false,
  });

  // Opener: links meant for a new window, or clicked with Ctrl or Shift, go to the browser;
  // only the user's own clicks, never a script's.
  window.addEventListener("click", (event) => {
    if (!event.isTrusted || event.defaultPrevented || event.button !== 0 || event.altKey ||
        event.metaKey)
      return;
    const link = event.target?.closest?.("a[href]");
    if (!link) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((failure) => console.warn(failure));
  });

  // Dialog: the page's alert and confirm become native dialogs (confirm is refused by the
  // permissions, so its promise rejects).
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message ?? "") }).catch(() => {});
  };
  window.confirm = (message) =>
    invoke("plugin:dialog|confirm", { message: String(message ?? "") });
})();
