// What the panel page costs the machine: the CPU time of the whole browser (its main process and
// every child: renderer, GPU, network) over a window of seconds, with the page visible and the
// engine on in --simulado, as a share of one core.
//
//   node coste_pagina.bench.mjs [segundos]     (QUORREL_BIN: the built program;
//                                               QUORREL_PAGINA: another page folder, to compare)
//
// The browser is Debian's chromium, headless, started on the page's address by itself: a driver
// attached to it would be paid for every call the page makes and inflate the figure. Then, when
// Xvfb and the window module are there, the desktop window: the engine is switched on from its
// keyboard and the figure is the CPU of its WebKit web process (the page's side). It prints
// figures and judges nothing: the goal (10 % of a core) is read by a person.
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { arrancarPanel } from './apoyo.mjs';

const SEGUNDOS = Number(process.argv[2] ?? 30);
const TICKS = 100; // USER_HZ on Linux
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

function leerStat(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// Every process whose parent chain leads to `raiz`, `raiz` included.
function arbol(raiz) {
  const padres = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      padres.set(Number(d), Number(leerStat(d)[1]));
    } catch { /* gone meanwhile */ }
  }
  const dentro = new Set([raiz]);
  for (let crecio = true; crecio;) {
    crecio = false;
    for (const [pid, padre] of padres) {
      if (!dentro.has(pid) && dentro.has(padre)) {
        dentro.add(pid);
        crecio = true;
      }
    }
  }
  return [...dentro];
}

// utime + stime of the processes, in ticks; a process that ended meanwhile counts nothing.
function ticks(pids) {
  let t = 0;
  for (const pid of pids) {
    try {
      const s = leerStat(pid);
      t += Number(s[11]) + Number(s[12]);
    } catch { /* gone */ }
  }
  return t;
}

// Share of one core that the tree of `raiz` used over `segundos`.
async function medir(raiz, segundos) {
  const t0 = ticks(arbol(raiz));
  const r0 = performance.now();
  await dormir(segundos * 1000);
  const t1 = ticks(arbol(raiz));
  return (100 * (t1 - t0)) / TICKS / ((performance.now() - r0) / 1000);
}

async function llamar(panel, metodo) {
  const r = await fetch(`${panel.base}api/${metodo}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': panel.token }, body: '[]',
  });
  return r.json();
}

const ruta = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((r) => existsSync(r));
if (!ruta) throw new Error('falta chromium (apt-get install chromium)');
const panel = await arrancarPanel({ pagina: process.env.QUORREL_PAGINA });
const perfil = mkdtempSync(join(tmpdir(), 'quorrel_coste_'));
const cifras = {};
try {
  for (const motor of [true, false]) {
    const estado = await llamar(panel, 'estado');
    if (estado.motor !== motor) await llamar(panel, 'alternar_motor');
    const navegador = spawn(ruta, [
      '--headless', '--disable-gpu', '--no-sandbox', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--window-size=1280,800', `--user-data-dir=${perfil}`, panel.url,
    ], { stdio: 'ignore' });
    try {
      await dormir(5000); // start-up and first drawing over
      cifras[motor] = await medir(navegador.pid, SEGUNDOS);
    } finally {
      navegador.kill('SIGTERM');
      await new Promise((r) => (navegador.exitCode !== null ? r() : navegador.once('exit', r)));
    }
  }
  console.log(`chromium sin cabeza, página visible, ${SEGUNDOS} s:`);
  console.log(`  motor encendido: ${cifras.true.toFixed(1)} % de un núcleo`);
  console.log(`  motor apagado:   ${cifras.false.toFixed(1)} % de un núcleo`);
} finally {
  await panel.cerrar();
  rmSync(perfil, { recursive: true, force: true });
}

// ---- the desktop window under Xvfb ----
function arrancarXvfb() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((ok, mal) => {
    let texto = '';
    x.stdio[3].on('data', (d) => {
      texto += d;
      if (texto.includes('\n')) ok({ proceso: x, pantalla: `:${texto.trim()}` });
    });
    x.on('error', mal);
    x.on('exit', (c) => mal(new Error(`Xvfb salió con ${c}`)));
  });
}

const hijosLlamados = (raiz, prefijo) => arbol(raiz).filter((p) => {
  try {
    return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith(prefijo);
  } catch {
    return false;
  }
});

const bin = process.env.QUORREL_BIN;
const modulo = resolve(dirname(bin), '..', 'lib');
if (existsSync('/usr/bin/Xvfb') && existsSync(modulo)) {
  const base = mkdtempSync(join(tmpdir(), 'quorrel_coste_ventana_'));
  mkdirSync(join(base, 'bin'));
  copyFileSync(bin, join(base, 'bin', 'quorrel'));
  chmodSync(join(base, 'bin', 'quorrel'), 0o755);
  const share = resolve(dirname(bin), '..', 'share');
  if (process.env.QUORREL_PAGINA) {
    // The window reads its page from the resource folder: a copy of it with the other page.
    mkdirSync(join(base, 'share', 'quorrel'), { recursive: true });
    symlinkSync(join(share, 'quorrel', 'profiles'), join(base, 'share', 'quorrel', 'profiles'));
    symlinkSync(resolve(process.env.QUORREL_PAGINA), join(base, 'share', 'quorrel', 'webui'));
  } else {
    symlinkSync(share, join(base, 'share'));
  }
  symlinkSync(modulo, join(base, 'lib'));
  const xvfb = await arrancarXvfb();
  const entorno = {
    ...process.env, DISPLAY: xvfb.pantalla, HOME: base, XDG_RUNTIME_DIR: base,
    XDG_CACHE_HOME: join(base, 'cache'), XDG_DATA_HOME: join(base, 'data'), XDG_CONFIG_HOME: join(base, 'config'),
  };
  const app = spawn(join(base, 'bin', 'quorrel'), ['--simulado', '--datos', join(base, 'bin')], { env: entorno, stdio: 'ignore' });
  try {
    // The engine switch is the page's first field: Tab and Space once the page has its record.
    execFileSync('python3', [join(import.meta.dirname, 'teclado_x11.py'), 'Quorrel', '1f6e4c', 'Tab', 'space'],
      { env: entorno, stdio: 'inherit', timeout: 60000 });
    await dormir(5000);
    const web = hijosLlamados(app.pid, 'WebKitWebProces');
    if (web.length === 0) throw new Error('no se encuentra el proceso web de la ventana');
    const t0 = ticks(web);
    const r0 = performance.now();
    await dormir(SEGUNDOS * 1000);
    const cpu = (100 * (ticks(web) - t0)) / TICKS / ((performance.now() - r0) / 1000);
    console.log(`ventana WebKitGTK (Xvfb), motor encendido, ${SEGUNDOS} s: ${cpu.toFixed(1)} % de un núcleo (proceso web)`);
  } finally {
    app.kill('SIGTERM');
    await new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
    xvfb.proceso.kill('SIGTERM');
    rmSync(base, { recursive: true, force: true });
  }
} else {
  console.log('ventana WebKitGTK: sin Xvfb o sin el módulo de la ventana, no se mide');
}
