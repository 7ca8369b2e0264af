// Provisional: starts quorrel --panel-web --simulado and opens its page in Debian's chromium.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

export async function abrirPanel({ datos, ancho = 1180, alto = 720, extra = [] }) {
  let bin = process.env.QUORREL_BIN;
  if (process.env.QUORREL_SIN_DATOS) {
    const fs = await import('node:fs');
    fs.copyFileSync(bin, `${datos}/quorrel`);
    fs.chmodSync(`${datos}/quorrel`, 0o755);
    fs.copyFileSync('/work/wt/pagina/resources/profiles/macros.json', `${datos}/profiles/macros.json`);
    bin = `${datos}/quorrel`;
  }
  const args = ['--panel-web', '--simulado', '--sin-navegador', ...extra];
  if (process.env.QUORREL_PAGINA) args.push('--pagina', process.env.QUORREL_PAGINA);
  if (!process.env.QUORREL_SIN_DATOS) args.push('--datos', datos);
  const proc = spawn(bin, args, { cwd: datos, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolver, rechazar) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.on('line', (l) => {
      const m = /^panel: (http:\/\/127\.0\.0\.1:\d+\/#[0-9a-f]+)$/.exec(l);
      if (m) resolver(m[1]);
    });
    proc.on('exit', (c) => rechazar(new Error(`quorrel salió con ${c}`)));
  });
  const navegador = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const pagina = await navegador.newPage({ viewport: { width: ancho, height: alto } });
  const errores = [];
  pagina.on('console', (m) => m.type() === 'error' && errores.push(m.text()));
  pagina.on('pageerror', (e) => errores.push(String(e)));
  await pagina.goto(url);
  return {
    pagina,
    url,
    erroresDeConsola: () => errores,
    async cerrar() {
      await navegador.close();
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    },
  };
}

export const rutaQuorrel = () => process.env.QUORREL_BIN;
