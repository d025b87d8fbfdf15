// The page around the game: the module's settings, the stored files, the status line, the
// service worker that keeps the page for offline play, the screen's wake lock and the vibration.
"use strict";
(function () {
  var status = document.getElementById("ds-status");
  // The build names the module's files by their content (see sw.js); this script's tag says how.
  var here = document.currentScript;
  var files = {
    "double-six.wasm": (here && here.dataset.wasm) || "double-six.wasm",
    "double-six.data": (here && here.dataset.data) || "double-six.data"
  };
  function show(text, isError) {
    status.textContent = text;
    status.className = isError ? "error" : "";
  }

  // Coroutines need WebAssembly tail calls; a browser without them cannot run the game.
  var tailCallProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0,
                                      10, 6, 1, 4, 0, 18, 0, 11]);
  if (typeof WebAssembly !== "object" || !WebAssembly.validate(tailCallProbe)) {
    show("This browser cannot run Double Six. It needs WebAssembly with tail calls: " +
         "Chrome or Edge 112, Firefox 121 or Safari 18.2, or newer.", true);
    window.Module = { noInitialRun: true, preRun: [function () { throw new Error("unsupported browser"); }] };
    return;
  }

  // Settings and the consent answer live in files under this folder, kept in IndexedDB.
  var storeDir = "/home/web_user/.config";
  window.dsPersist = function () {
    if (!window.FS || window.dsPersistRunning) { window.dsPersistAgain = !!window.FS; return; }
    window.dsPersistRunning = true;
    FS.syncfs(false, function (err) {
      window.dsPersistRunning = false;
      if (err) console.warn("double-six: the settings could not be stored: " + err);
      if (window.dsPersistAgain) { window.dsPersistAgain = false; window.dsPersist(); }
    });
  };

  window.Module = {
    canvas: document.getElementById("canvas"),
    locateFile: function (name, prefix) { return prefix + (files[name] || name); },
    preRun: [function () {
      FS.mkdirTree(storeDir);
      FS.mount(IDBFS, {}, storeDir);
      addRunDependency("stored-settings");
      FS.syncfs(true, function (err) {
        if (err) console.warn("double-six: no stored settings could be read: " + err);
        removeRunDependency("stored-settings");
      });
    }],
    print: function (text) { console.log(text); },
    printErr: function (text) { console.warn(text); },
    setStatus: function (text) { if (text) show(text.replace(/\(.*\)/, "").trim() || "Double Six", false); },
    onRuntimeInitialized: function () { status.className = "hidden"; },
    onAbort: function (what) { show("Double Six stopped: " + what, true); }
  };
  // The module is fetched and compiled from here on, while the browser still reads the script
  // that loads it; the script's own loader then takes the compiled module.
  var wasmUrl = files["double-six.wasm"];
  var fetchWasm = function () { return fetch(wasmUrl, { credentials: "same-origin" }); };
  var compiled = (WebAssembly.compileStreaming ? WebAssembly.compileStreaming(fetchWasm()) : Promise.reject())
    .catch(function () {
      // A server that names the file's type otherwise: compiled from its bytes.
      return fetchWasm().then(function (response) {
        if (!response.ok) throw new Error("the server answered " + response.status + " for " + wasmUrl);
        return response.arrayBuffer();
      }).then(function (bytes) { return WebAssembly.compile(bytes); });
    });
  Module.instantiateWasm = function (imports, receive) {
    compiled.then(function (module) { return WebAssembly.instantiate(module, imports); })
      .then(function (instance) { receive(instance); }, function (err) { show("Double Six cannot start: " + err, true); });
    return {};
  };
  // A browser takes a while to start its GPU side: the canvas's WebGL 2 context is asked for now,
  // while the module downloads, with the attributes the game asks for; the game's own request
  // then gets this same context.
  try {
    Module.canvas.getContext("webgl2", { alpha: false, depth: true, stencil: false, antialias: false,
      premultipliedAlpha: false, preserveDrawingBuffer: false, powerPreference: "default" });
  } catch (err) {
    // The game asks again and says what is missing.
  }

  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden") window.dsPersist();
  });
  window.addEventListener("pagehide", function () { window.dsPersist(); });

  // The screen stays on while the game asks for it (during a game). The browser lets a wake lock
  // go whenever the page is hidden; it is asked for again when the page comes back.
  var wake = { want: false, lock: null, asking: false };
  function updateWakeLock() {
    if (!navigator.wakeLock) return;
    if (wake.want && !wake.lock && !wake.asking && document.visibilityState === "visible") {
      wake.asking = true;
      navigator.wakeLock.request("screen").then(function (lock) {
        wake.asking = false;
        wake.lock = lock;
        lock.addEventListener("release", function () { if (wake.lock === lock) wake.lock = null; });
        if (!wake.want) updateWakeLock();
      }, function (err) {
        // Refused (a battery saver, a page not in view): the screen keeps its own timeout.
        wake.asking = false;
        console.log("double-six: no screen wake lock: " + err);
      });
    } else if (!wake.want && wake.lock) {
      var lock = wake.lock;
      wake.lock = null;
      lock.release();
    }
  }
  window.dsKeepAwake = function (on) { wake.want = on; updateWakeLock(); };
  window.dsWakeLock = function () { return { wanted: wake.want, held: !!wake.lock }; };
  document.addEventListener("visibilitychange", updateWakeLock);

  // A short buzz on a taken tap, where the browser vibrates (Android's; not Safari).
  window.dsVibrations = 0;
  window.dsVibrate = function (ms) {
    window.dsVibrations += 1;
    if (navigator.vibrate) navigator.vibrate(ms);
  };

  // The service worker keeps the page's files for the next start without a network. Browsers
  // offer one only to a secure page (https, or this computer's own address).
  if ("serviceWorker" in navigator && window.isSecureContext) {
    window.addEventListener("load", function () {
      navigator.serviceWorker.register("sw.js").catch(function (err) {
        console.warn("double-six: the page cannot be kept for offline play: " + err);
      });
    });
  }
})();
