// The page around the game: the module's settings, the stored files, the status line.
"use strict";
(function () {
  var status = document.getElementById("ds-status");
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
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden") window.dsPersist();
  });
  window.addEventListener("pagehide", function () { window.dsPersist(); });
})();
