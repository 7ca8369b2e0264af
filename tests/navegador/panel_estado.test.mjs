// What the page tells a player about itself: banners that follow the program's record, a page
// that says so when the program stops answering, the two-way controller's data in the live
// column, and every tab reachable and drawn at the window's sizes (screenshots kept in
// QUORREL_CAPTURAS).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { abrirNavegador, arrancarPanel } from './apoyo.mjs';

const capturas = process.env.QUORREL_CAPTURAS ?? '.';
const PESTANAS = ['apuntado', 'macros', 'retroceso', 'perfiles', 'hud', 'filtro', 'todos'];

describe('the page tells what is current', () => {
  let panel;
  let navegador;
  let pagina;
  const errores = [];

  before(async () => {
    // A fresh data folder: nothing learned, nothing saved.
    panel = await arrancarPanel();
    navegador = await abrirNavegador();
    pagina = await navegador.newPage({ viewport: { width: 1180, height: 720 } });
    pagina.on('console', (m) => m.type() === 'error' && errores.push(m.text()));
    pagina.on('pageerror', (e) => errores.push(String(e)));
    await pagina.goto(panel.url);
    await pagina.locator('#curvas button').first().waitFor();
  });

  after(async () => {
    await navegador?.close();
    await panel?.cerrar();
  });

  const pestana = (nombre) => pagina.click(`#pestanas [data-pestana=${nombre}]`);
  const error = () => pagina.locator('#banners [data-banner=error]');

  test('an error goes with the next command that works, comes back with a new failure, and a closed one shows again when raised again', async () => {
    await pestana('retroceso');
    await pagina.click('#anadir-arma');
    await error().filter({ hasText: 'el arma necesita un nombre' }).waitFor();
    // A command that works clears it.
    await pestana('apuntado');
    await pagina.locator('#curvas [data-curva]').nth(1).click();
    await error().waitFor({ state: 'detached' });
    // The same failure again shows it again; closed, it stays closed while the record keeps it...
    await pestana('retroceso');
    await pagina.click('#anadir-arma');
    await error().waitFor();
    await error().locator('.cerrar').click();
    await error().waitFor({ state: 'detached' });
    await pagina.waitForTimeout(1500); // a poll of the record or two
    assert.equal(await error().count(), 0);
    // ...and a new attempt that fails the same way raises it again.
    await pagina.click('#anadir-arma');
    await error().filter({ hasText: 'el arma necesita un nombre' }).waitFor();
    // A weapon name no file can carry is refused, with the reason.
    await pagina.fill('#nueva-arma', 'AK/47');
    await pagina.click('#anadir-arma');
    await error().filter({ hasText: 'no puede llevar «/»' }).waitFor();
  });

  test('the banner under the pointer is the same element across polls, so its × is never lost', async () => {
    const boton = error().locator('.cerrar');
    await boton.hover();
    const marca = await error().evaluate((el) => { el.dataset.marca = 'sigue'; return true; });
    assert.ok(marca);
    await pagina.waitForTimeout(2500); // two polls of the record redraw the page
    assert.equal(await pagina.locator('#banners [data-marca=sigue]').count(), 1, 'the banner was rebuilt');
    await boton.click();
    await error().waitFor({ state: 'detached' });
  });

  test('a fresh data folder shows no learned slice and the Auto-Ping icon is drawn, not a missing glyph', async () => {
    await pestana('todos');
    await pagina.locator('#todos [data-clave=recoil_ai_curva_v] .solo-lectura', { hasText: '0 de 60 tramos aprendidos' }).waitFor();
    await pestana('macros');
    await pagina.locator('.macro[data-macro="Auto-Ping"] .icono svg[data-icono="\u2316"]').waitFor();
    // The viewer of the detection boxes is not in this version: not offered.
    assert.equal(await pagina.locator('.macro.accion[data-macro="@visor"]').count(), 0);
  });

  test('the live column shows the chain counters, and the two-way data only when the telemetry has it', async () => {
    await pestana('apuntado');
    await pagina.click('#motor');
    await pagina.locator('#directo.en-marcha').waitFor();
    await pagina.waitForFunction(() => /\d/.test(document.getElementById('leidos-vivo').textContent));
    assert.match(await pagina.textContent('#retrasos-vivo'), /^\d[\d\u202f]*$/);
    // The demonstration controller reports motion, touch and battery, and the chain says what the
    // game asks of the motors: the two-way rows show with the program's own answers.
    for (const id of ['vivo-efectos', 'vivo-movimiento', 'vivo-tactil', 'vivo-bateria']) {
      await pagina.locator(`#${id}`).waitFor({ timeout: 5000 });
    }
    await pagina.locator('#bateria-vivo', { hasText: '75 %' }).waitFor();
    // The same answers with what a two-way controller adds.
    const extra = {
      efectos: { motor_fuerte: 0.75, motor_debil: 0.2 },
      movimiento: { giro: [12.5, -3, 0], acel: [0, -1, 0.02] },
      tactil: [{ id: 3, x: 0.25, y: 0.5 }, { id: 4, x: 0.9, y: 0.1 }],
      bateria: { nivel: 60, cargando: true },
    };
    await pagina.route('**/api/telemetria', async (ruta) => {
      const r = await ruta.fetch();
      const t = await r.json();
      await ruta.fulfill({ response: r, json: t.motor ? { ...t, ...extra } : t });
    });
    await pagina.locator('#vivo-efectos').waitFor();
    await pagina.locator('#valor-motor-fuerte', { hasText: '75 %' }).waitFor();
    assert.equal(await pagina.textContent('#valor-motor-debil'), '20 %');
    assert.equal(await pagina.textContent('#giro-vivo'), '12,5 · -3,0 · 0,0 °/s');
    assert.equal(await pagina.textContent('#acel-vivo'), '0,00 · -1,00 · 0,02 g');
    await pagina.locator('#tactil-lienzo[data-puntos="3:0.25,0.50 4:0.90,0.10"]').waitFor();
    assert.equal(await pagina.textContent('#tactil-texto'), '2 dedos');
    assert.equal(await pagina.textContent('#bateria-vivo'), '60 % · cargando');
    await pagina.$eval('#directo', (el) => { el.scrollTop = el.scrollHeight; });
    await pagina.screenshot({ path: path.join(capturas, 'directo-dos-vias.png') });
    await pagina.$eval('#directo', (el) => { el.scrollTop = 0; });
    // Answers on their way are let through before the route goes.
    await pagina.unrouteAll({ behavior: 'wait' });
    await pagina.locator('#valor-motor-fuerte', { hasText: '0 %' }).waitFor();
  });

  test('every tab is reachable at 800 px and drawn at 1000 and 1400 px', async () => {
    for (const cerrar of await pagina.locator('#banners .cerrar').all()) await cerrar.click();
    await pagina.setViewportSize({ width: 800, height: 600 });
    for (const p of PESTANAS) {
      const boton = pagina.locator(`#pestanas [data-pestana=${p}]`);
      const caja = await boton.boundingBox();
      assert.ok(caja && caja.x >= 0 && caja.x + caja.width <= 800, `la pestaña ${p} cabe: ${JSON.stringify(caja)}`);
      await boton.click();
      assert.equal(await boton.getAttribute('aria-selected'), 'true', p);
    }
    await pagina.screenshot({ path: path.join(capturas, 'pestanas-800.png') });
    for (const [ancho, alto] of [[1000, 660], [1400, 900]]) {
      await pagina.setViewportSize({ width: ancho, height: alto });
      for (const p of PESTANAS) {
        await pestana(p);
        await pagina.waitForTimeout(150);
        await pagina.screenshot({ path: path.join(capturas, `pestana-${p}-${ancho}.png`) });
      }
    }
    await pestana('apuntado');
    assert.deepEqual(errores, []);
  });

  test('a program that stops answering puts the page in its "no answer" state, and it recovers by itself', async () => {
    await pagina.setViewportSize({ width: 1180, height: 720 });
    await pagina.locator('#directo.en-marcha').waitFor();
    panel.proceso.kill('SIGSTOP');
    try {
      // Calls time out after 5 s.
      await pagina.locator('body.sin-respuesta').waitFor({ timeout: 12000 });
      const banner = pagina.locator('#banners [data-banner=conexion]');
      assert.match(await banner.textContent(), /Quorrel no responde/);
      assert.equal(await pagina.locator('#motor').isDisabled(), true);
      const texto = await pagina.textContent('body');
      assert.doesNotMatch(texto, /Failed to fetch|NetworkError|aborted/i);
      await pagina.screenshot({ path: path.join(capturas, 'sin-respuesta.png') });
    } finally {
      panel.proceso.kill('SIGCONT');
    }
    await pagina.locator('body.sin-respuesta').waitFor({ state: 'detached', timeout: 12000 });
    await pagina.locator('#banners [data-banner=conexion]').waitFor({ state: 'detached' });
    assert.equal(await pagina.locator('#motor').isDisabled(), false);
    // A program that is gone: the same state, with no browser text in it.
    const fin = await panel.cerrar();
    panel = null;
    assert.equal(fin.codigo, 0);
    await pagina.locator('body.sin-respuesta').waitFor({ timeout: 12000 });
    assert.doesNotMatch(await pagina.textContent('#banners'), /Failed to fetch|NetworkError/i);
  });
});
