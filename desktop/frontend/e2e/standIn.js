// The desktop shell's script bridge as the WebKit checks stand it in: a
// classic script that the page server puts ahead of the app, answering
// commands from the check's table and recording what the page asks and emits.
function tarvoInstallStandIn(setup) {
  'use strict';
  var kSeededKey = 'tarvo.e2e.seeded';
  var windowLabel = setup.windowLabel;
  var answers = Object.assign(Object.create(null), setup.answers);
  var held = Object.create(null);
  var listeners = [];
  var calls = [];
  var emitted = [];
  var errors = [];

  // What crosses the real bridge is JSON both ways, so the page never shares
  // an object with the table or with its own earlier calls.
  function copy(value) {
    if (value === undefined) return undefined;
    try {
      return JSON.parse(JSON.stringify(value));
    } catch (error) {
      return value;
    }
  }

  // The shell answers and delivers from its own later turns of the loop.
  function later(work) {
    setTimeout(work, 0);
  }

  function isHold(answer) {
    return answer !== null && typeof answer === 'object' && answer.hold === true && Object.keys(answer).length === 1;
  }

  function isRejection(answer) {
    return (
      answer !== null && typeof answer === 'object' && typeof answer.reject === 'string' && Object.keys(answer).length === 1
    );
  }

  function describe(error) {
    if (error && typeof error === 'object' && 'stack' in error && error.stack) return String(error.stack);
    return String(error);
  }

  function reaches(entry, event) {
    return entry.event === event && (entry.target === undefined || entry.target === windowLabel);
  }

  function deliver(event, payload) {
    var delivered = 0;
    listeners.slice().forEach(function (entry) {
      if (!entry.active || !reaches(entry, event)) return;
      delivered += 1;
      try {
        entry.handler({ event: event, payload: copy(payload), windowLabel: windowLabel });
      } catch (error) {
        errors.push('listener of ' + event + ' threw: ' + describe(error));
      }
    });
    return delivered;
  }

  function seedStorage() {
    try {
      if (window.sessionStorage.getItem(kSeededKey) === setup.id) return;
      window.localStorage.clear();
      Object.keys(setup.storage).forEach(function (key) {
        window.localStorage.setItem(key, setup.storage[key]);
      });
      window.sessionStorage.setItem(kSeededKey, setup.id);
    } catch (error) {
      errors.push('seeding the storage failed: ' + describe(error));
    }
  }

  window.addEventListener('error', function (event) {
    errors.push(event.error ? describe(event.error) : String(event.message));
  });
  window.addEventListener('unhandledrejection', function (event) {
    errors.push('unhandled rejection: ' + describe(event.reason));
  });

  seedStorage();

  window.__TARVO__ = {
    windowLabel: windowLabel,
    invoke: function (command, args) {
      calls.push({ command: command, args: copy(args) });
      var known = Object.prototype.hasOwnProperty.call(answers, command);
      var answer = answers[command];
      return new Promise(function (resolve, reject) {
        if (!known) {
          later(function () {
            reject('Command ' + command + ' not found');
          });
        } else if (isHold(answer)) {
          (held[command] = held[command] || []).push({ resolve: resolve, reject: reject });
        } else if (isRejection(answer)) {
          later(function () {
            reject(answer.reject);
          });
        } else {
          var value = copy(answer);
          later(function () {
            resolve(value);
          });
        }
      });
    },
    listen: function (event, handler, options) {
      var entry = { event: event, handler: handler, target: options ? options.target : undefined, active: true };
      return new Promise(function (resolve) {
        later(function () {
          listeners.push(entry);
          resolve(function () {
            entry.active = false;
            var at = listeners.indexOf(entry);
            if (at >= 0) listeners.splice(at, 1);
          });
        });
      });
    },
    emit: function (event, payload) {
      emitted.push({ event: event, payload: copy(payload) });
      return new Promise(function (resolve) {
        later(function () {
          deliver(event, payload);
          resolve();
        });
      });
    },
  };

  // The checks' side of the stand-in, reached through page scripts.
  window.__tarvoE2E = {
    id: setup.id,
    calls: calls,
    emitted: emitted,
    errors: errors,
    setAnswer: function (command, answer) {
      answers[command] = answer;
    },
    heldCount: function (command) {
      return (held[command] || []).length;
    },
    release: function (command, value, rejects) {
      var waiting = held[command] || [];
      if (waiting.length === 0) return false;
      var call = waiting.shift();
      var settled = copy(value);
      later(function () {
        if (rejects) call.reject(settled);
        else call.resolve(settled);
      });
      return true;
    },
    listenerCount: function (event) {
      return listeners.filter(function (entry) {
        return entry.active && reaches(entry, event);
      }).length;
    },
    otherTargetCount: function (event) {
      return listeners.filter(function (entry) {
        return entry.active && entry.event === event && !reaches(entry, event);
      }).length;
    },
    deliver: deliver,
    deliverMany: function (event, payloads) {
      return payloads.map(function (payload) {
        return deliver(event, payload);
      });
    },
  };
}
