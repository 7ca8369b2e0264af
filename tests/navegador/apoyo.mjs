// Shared by the browser tests: starts `quorrel --panel-web --simulado --sin-navegador` on a data
// folder of its own, reads the address it prints, and launches Debian's chromium through
// playwright-core.
//
// The program is found through QUORREL_BIN (ctest sets it); its copy runs from a temporary
// folder, which becomes its data folder, with the build's resources beside it. A QUORREL_BIN
// ending in ".exe" is the Windows build: it runs under wine (QUORREL_WINE, or wine on PATH), in
// the wine prefix of the environment, and is given its paths as Windows paths.

import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, symlinkSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  throw new Error("falta playwright-core: ejecuta `npm ci` en tests/navegador");
}

export const FIXTURES = process.env.QUORREL_FIXTURES ?? resolve(import.meta.dirname, "../fixtures");

function programa() {
  const bin = process.env.QUORREL_BIN;
  if (!bin || !existsSync(bin)) throw new Error("QUORREL_BIN no apunta al programa quorrel construido");
  return bin;
}

const WINDOWS = (process.env.QUORREL_BIN ?? "").endsWith(".exe");

// A path of this machine as the program reads it: under wine the host's root is drive Z:.
function ruta(p) {
  return WINDOWS ? "Z:" + resolve(p).replaceAll("/", "\\") : p;
}

// Starts the panel server. `opciones.pagina`: another page folder (--pagina); `opciones.archivos`:
// user files to write first ({"ajustes.json": "..."}). Resolves once the address is printed.
export async function arrancarPanel(opciones = {}) {
  const bin = programa();
  const raiz = mkdtempSync(join(tmpdir(), "quorrel_navegador_"));
  mkdirSync(join(raiz, "bin", "profiles"), { recursive: true });
  const copia = join(raiz, "bin", WINDOWS ? "quorrel.exe" : "quorrel");
  copyFileSync(bin, copia);
  execFileSync("chmod", ["+x", copia]);
  // The resource root is share/quorrel beside the executable's folder.
  symlinkSync(resolve(dirname(bin), "..", "share"), join(raiz, "share"));
  for (const [nombre, contenido] of Object.entries(opciones.archivos ?? {})) {
    const { writeFileSync } = await import("node:fs");
    writeFileSync(join(raiz, "bin", "profiles", nombre), contenido);
  }
  // --datos: a simulated run without it works on a throw-away copy and writes nothing back.
  const args = ["--panel-web", "--simulado", "--sin-navegador", "--datos", ruta(join(raiz, "bin"))];
  if (opciones.pagina) args.push("--pagina", ruta(opciones.pagina));
  const proceso = WINDOWS
    ? spawn(process.env.QUORREL_WINE ?? "wine", [ruta(copia), ...args], { stdio: ["ignore", "pipe", "pipe"] })
    : spawn(copia, args, { stdio: ["ignore", "pipe", "pipe"] });
  const errores = [];
  proceso.stderr.on("data", (d) => errores.push(String(d)));
  const salida = createInterface({ input: proceso.stdout });
  // Warnings about the user files may come first; the address is the line that starts "panel: ".
  const linea = await new Promise((ok, mal) => {
    // (wine may first have to start its own services)
    const plazo = setTimeout(() => mal(new Error("quorrel no escribio su direccion: " + errores.join(""))), WINDOWS ? 60000 : 20000);
    salida.on("line", (l) => {
      if (!l.startsWith("panel: ")) return;
      clearTimeout(plazo);
      ok(l);
    });
    proceso.once("exit", (c) => mal(new Error(`quorrel termino (${c}): ${errores.join("")}`)));
  });
  const m = /^panel: (http:\/\/127\.0\.0\.1:(\d+)\/)#([0-9a-f]{32})$/.exec(linea);
  if (!m) throw new Error("linea inesperada: " + linea);
  const fin = new Promise((ok) => proceso.once("exit", (codigo, senal) => ok({ codigo, senal })));
  return {
    url: m[1] + "#" + m[3],
    base: m[1],
    puerto: Number(m[2]),
    token: m[3],
    datos: join(raiz, "bin", "profiles"),
    errores,
    // The running program, for a test that stops and resumes it (SIGSTOP, SIGCONT).
    proceso,
    // Stops the program as a keyboard interrupt would; resolves with how it ended.
    async cerrar() {
      proceso.kill("SIGINT");
      const r = await fin;
      rmSync(raiz, { recursive: true, force: true });
      return r;
    },
  };
}

// Debian's chromium, headless, with nothing of its own on the network.
export async function abrirNavegador() {
  const ruta = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((r) => existsSync(r));
  if (!ruta) throw new Error("falta chromium (apt-get install chromium)");
  return chromium.launch({
    executablePath: ruta,
    args: [
      "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}
