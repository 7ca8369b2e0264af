// The «Sesiones» view in a real browser against the program on the simulated controller: a
// recording made with the switch shows its size and length while it records, then appears in
// the list, and choosing it plots the game side replayed by the program under both settings.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { abrirNavegador, arrancarPanel } from './apoyo.mjs';

const capturas = process.env.QUORREL_CAPTURAS ?? '.';

describe('the Sesiones view', () => {
  let panel;
  let navegador;
  let pagina;
  const errores = [];

  before(async () => {
    // Recoil on, so that the replay under the current settings (after the change below) differs.
    panel = await arrancarPanel({ archivos: { 'ajustes.json': JSON.stringify({ recoil_enabled: false }) } });
    navegador = await abrirNavegador();
    pagina = await navegador.newPage({ viewport: { width: 1280, height: 1000 } });
    pagina.on('console', (m) => m.type() === 'error' && errores.push(m.text()));
    pagina.on('pageerror', (e) => errores.push(String(e)));
    await pagina.goto(panel.url);
    await pagina.locator('#curvas button').first().waitFor();
  });

  after(async () => {
    await navegador?.close();
    await panel?.cerrar();
  });

  test('records, lists and plots a session replayed under the current and the recorded settings', async () => {
    await pagina.click('#motor');
    await pagina.locator('#directo.en-marcha').waitFor();
    await pagina.click('#pestanas [data-pestana=sesiones]');
    await pagina.locator('#grabar-sesion').click();
    // While it records, the size and the length grow.
    await pagina.waitForFunction(() => /^Grabando: \d+ kB, [1-9]/.test(document.getElementById('grabacion-dato').textContent), null, { timeout: 10000 });
    await pagina.waitForTimeout(1500);
    await pagina.locator('#grabar-sesion').click();
    await pagina.waitForFunction(() => document.getElementById('grabacion-dato').textContent.startsWith('Última:'));
    // A setting changed after the recording: the replay under the current settings differs.
    const r = await pagina.evaluate(async () => {
      const token = location.hash.slice(1);
      const res = await fetch('/api/set_ajuste', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': token }, body: JSON.stringify(['aim_moldeado', true]) });
      const res2 = await fetch('/api/set_ajuste', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': token }, body: JSON.stringify(['aim_zona_muerta', 0.3]) });
      return [res.status, res2.status];
    });
    assert.deepEqual(r, [200, 200]);

    await pagina.click('#pestanas [data-pestana=apuntado]');
    await pagina.click('#pestanas [data-pestana=sesiones]');
    const boton = pagina.locator('#lista-sesiones button').first();
    await boton.waitFor();
    await boton.click();
    await pagina.locator('#sesion-graficas canvas[data-serie=rx]').waitFor({ timeout: 20000 });
    const series = await pagina.locator('#sesion-graficas canvas').evaluateAll((c) => c.map((x) => [x.dataset.serie, Number(x.dataset.puntos)]));
    assert.deepEqual(series.map(([s]) => s), ['lx', 'ly', 'rx', 'ry', 'l2', 'r2']);
    assert.ok(series.every(([, n]) => n > 500), JSON.stringify(series));
    // The two replays, read back from the program: the right stick differs, the left does not.
    const datos = await pagina.evaluate(async (nombre) => {
      const token = location.hash.slice(1);
      const res = await fetch('/api/repetir_sesion', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': token }, body: JSON.stringify([nombre, null, null]) });
      return res.json();
    }, await boton.getAttribute('data-sesion'));
    assert.deepEqual(datos.actual.lx, datos.grabada.lx);
    assert.notDeepEqual(datos.actual.rx, datos.grabada.rx);
    await pagina.screenshot({ path: path.join(capturas, 'sesiones.png'), fullPage: true });

    // A burst at a time, when the session holds one.
    const siguiente = pagina.locator('#sesion-siguiente-rafaga');
    if (await siguiente.isEnabled()) {
      await siguiente.click();
      await pagina.waitForFunction(() => /^Ráfaga 1 de/.test(document.getElementById('sesion-rafaga')?.textContent ?? ''), null, { timeout: 20000 });
      await pagina.screenshot({ path: path.join(capturas, 'sesiones_rafaga.png'), fullPage: true });
    }
    assert.deepEqual(errores, []);
  });
});
