// The desktop window: under Xvfb the real WebKitGTK window loads the panel page, and a value
// typed on the page with the keyboard goes through the script bridge into the settings file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const aqui = path.dirname(fileURLToPath(import.meta.url));
const capturas = process.env.QUORREL_CAPTURAS ?? '.';
// The border colour of a green status chip: drawn only once the page has the program's answer.
const CHIP_BIEN = '1f6e4c';

function arrancarXvfb() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolver, rechazar) => {
    let texto = '';
    x.stdio[3].on('data', (d) => {
      texto += d;
      if (texto.includes('\n')) resolver({ proceso: x, pantalla: `:${texto.trim()}` });
    });
    x.on('exit', (c) => rechazar(new Error(`Xvfb salió con ${c}`)));
  });
}

const esperarSalida = (p) => new Promise((r) => (p.exitCode !== null || p.signalCode !== null ? r() : p.on('exit', r)));

test('the WebKitGTK window shows the page and carries a typed value to the settings file', { timeout: 90000 }, async () => {
  // A copy of the program in a folder of its own keeps its user files there (profiles/ beside
  // it), with the build's resources (the page among them) and window module beside that folder.
  const bin = process.env.QUORREL_BIN;
  assert.ok(bin && fs.existsSync(bin), 'QUORREL_BIN apunta al programa quorrel construido');
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'quorrel-ventana-'));
  fs.mkdirSync(path.join(base, 'bin'));
  fs.copyFileSync(bin, path.join(base, 'bin', 'quorrel'));
  fs.chmodSync(path.join(base, 'bin', 'quorrel'), 0o755);
  fs.symlinkSync(path.resolve(path.dirname(bin), '..', 'share'), path.join(base, 'share'));
  // The window module, where the program looks for it (lib/quorrel beside its folder).
  fs.symlinkSync(path.resolve(path.dirname(bin), '..', 'lib'), path.join(base, 'lib'));
  const xvfb = await arrancarXvfb();
  const entorno = {
    ...process.env,
    DISPLAY: xvfb.pantalla,
    HOME: base,
    XDG_CACHE_HOME: path.join(base, 'cache'),
    XDG_DATA_HOME: path.join(base, 'data'),
    XDG_CONFIG_HOME: path.join(base, 'config'),
    XDG_RUNTIME_DIR: base,
  };
  const app = spawn(path.join(base, 'bin', 'quorrel'), ['--simulado', '--datos', path.join(base, 'bin')], { env: entorno, stdio: ['ignore', 'ignore', 'inherit'] });
  try {
    // Shift+Tab from the page puts the focus in its last field, the assists' floor of the aim
    // tab; typing a value and Enter sends it with set_ajuste.
    execFileSync('python3', [path.join(aqui, 'teclado_x11.py'), 'Quorrel', CHIP_BIEN, 'Shift_L+Tab', '0', 'period', '3', 'Return'],
      { env: entorno, stdio: 'inherit', timeout: 60000 });
    const archivo = path.join(base, 'bin', 'profiles', 'ajustes.json');
    const hasta = Date.now() + 10000;
    let valor;
    while (Date.now() < hasta) {
      try {
        valor = JSON.parse(fs.readFileSync(archivo, 'utf8')).ayudas_anti_zona_muerta;
        if (valor === 0.3) break;
      } catch { /* not written yet */ }
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(valor, 0.3);
    execFileSync('import', ['-window', 'root', path.join(capturas, 'ventana-pagina.png')], { env: entorno });
  } finally {
    app.kill('SIGTERM');
    await esperarSalida(app);
    xvfb.proceso.kill('SIGTERM');
    await esperarSalida(xvfb.proceso);
    fs.rmSync(base, { recursive: true, force: true });
  }
});
