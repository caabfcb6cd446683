// Starts and finds the helper programs of the WebKit checks. None outlives
// this process however it ends: each runs under a small guard that ends it
// once our end of its pipe closes, and exit signals what is still running.
import { execFileSync, spawn } from 'node:child_process';
import { accessSync, constants as fsConstants } from 'node:fs';
import path from 'node:path';

// The guard keeps the program off its own standard input (a pipe from us) and
// waits for that pipe to close, which happens at close() and also when this
// process dies, even by SIGKILL.
const kGuard = `exec 4<&0
"$@" </dev/null 4<&- &
child=$!
{ read -r _ <&4; kill -TERM "$child" 2>/dev/null; } &
watcher=$!
wait "$child"
status=$?
kill "$watcher" 2>/dev/null
exit "$status"`;

const kTailBytes = 8192;
const live = new Set();

const exitWork = new Set();

// Exit cannot wait, so the programs get the signal they clean up on (Xvfb
// removes its display lock) and their guards see the pipe close as well.
process.on('exit', () => {
  for (const guarded of live) guarded.signalGroup('SIGTERM');
  for (const work of exitWork) {
    try {
      work();
    } catch {
      // Exit goes on regardless.
    }
  }
});

// A check file ended by a signal still runs the exit work above.
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]]) {
  process.once(signal, () => process.exit(128 + number));
}

// Registers work for this process's exit; the returned function cancels it.
export function atExit(work) {
  exitWork.add(work);
  return () => exitWork.delete(work);
}

function groupAlive(group) {
  try {
    process.kill(-group, 0);
    return true;
  } catch (error) {
    return error.code !== 'ESRCH';
  }
}

// Waits for every process of the group to be gone, within `timeoutMs`.
async function groupGone(group, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (groupAlive(group) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// `extraPipes` adds that many pipes after stderr (fd 3 onwards) for the
// program to write to.
export function startGuarded(program, args, { env, extraPipes = 0 } = {}) {
  const stdio = ['pipe', 'pipe', 'pipe', ...Array.from({ length: extraPipes }, () => 'pipe')];
  const child = spawn('/bin/sh', ['-c', kGuard, 'guard', program, ...args], { env, stdio, detached: true });
  let output = '';
  const keep = (chunk) => {
    output = (output + chunk.toString('utf8')).slice(-kTailBytes);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  let exitInfo = null;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      exitInfo = { code, signal };
      live.delete(guarded);
      resolve(exitInfo);
    });
    child.once('error', (error) => {
      exitInfo = { code: null, signal: null, error };
      live.delete(guarded);
      resolve(exitInfo);
    });
  });
  for (const stream of child.stdio) stream?.unref?.();
  child.unref();

  const guarded = {
    child,
    exited,
    get exitInfo() {
      return exitInfo;
    },
    output: () => output.trim(),
    describeExit() {
      if (!exitInfo) return 'still running';
      if (exitInfo.error) return exitInfo.error.message;
      return exitInfo.signal ? `ended by ${exitInfo.signal}` : `exited with status ${exitInfo.code}`;
    },
    signalGroup(signal) {
      try {
        process.kill(-child.pid, signal);
      } catch {
        // The group is empty.
      }
    },
    // Asks the program to end and waits a bounded time before killing its
    // whole process group.
    async stop(timeoutMs = 5000) {
      if (exitInfo) return;
      child.stdin.end();
      let timer;
      const timedOut = new Promise((resolve) => {
        timer = setTimeout(() => resolve('timeout'), timeoutMs);
      });
      const outcome = await Promise.race([exited, timedOut]);
      clearTimeout(timer);
      // What the program started in its group (MiniBrowser under the
      // driver, the accessibility bus under a session bus) goes with it,
      // and is waited for: a check file ends with nothing of it left.
      guarded.signalGroup('SIGKILL');
      if (outcome === 'timeout') await exited;
      await groupGone(child.pid, timeoutMs);
    },
  };
  live.add(guarded);
  return guarded;
}

function executable(file) {
  try {
    accessSync(file, fsConstants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (dir && executable(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}

export function findMiniBrowser() {
  if (process.env.TARVO_MINIBROWSER) return process.env.TARVO_MINIBROWSER;
  const dirs = [];
  try {
    const libdir = execFileSync('pkg-config', ['--variable=libdir', 'webkit2gtk-4.1'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    if (libdir) dirs.push(libdir);
  } catch {
    // No pkg-config or no development files: the usual places follow.
  }
  const multiarch = { x64: 'x86_64-linux-gnu', arm64: 'aarch64-linux-gnu' }[process.arch];
  if (multiarch) dirs.push(`/usr/lib/${multiarch}`);
  dirs.push('/usr/lib64', '/usr/lib', '/usr/libexec');
  const candidates = dirs.map((dir) => path.join(dir, 'webkit2gtk-4.1', 'MiniBrowser'));
  const found = candidates.find(executable);
  if (!found) throw new Error(`MiniBrowser not found (looked at ${candidates.join(', ')}); set TARVO_MINIBROWSER`);
  return found;
}

export function findWebDriver() {
  if (process.env.TARVO_WEBKIT_DRIVER) return process.env.TARVO_WEBKIT_DRIVER;
  const found = onPath('WebKitWebDriver') ?? (executable('/usr/bin/WebKitWebDriver') ? '/usr/bin/WebKitWebDriver' : null);
  if (!found) throw new Error('WebKitWebDriver not found on PATH (Debian package webkit2gtk-driver)');
  return found;
}
