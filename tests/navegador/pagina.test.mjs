// The real panel page in a real browser against the real program on the simulated controller:
// what a player does on the page reaches the files on disk and comes back on the page.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { abrirNavegador, arrancarPanel } from './apoyo.mjs';

const capturas = process.env.QUORREL_CAPTURAS ?? '.';

// Polls a user file until `cumple` holds for its content: the program writes after it answers.
async function esperarArchivo(carpeta, nombre, cumple, ms = 5000) {
  const hasta = Date.now() + ms;
  let ultimo;
  for (;;) {
    try {
      ultimo = JSON.parse(fs.readFileSync(path.join(carpeta, nombre), 'utf8'));
      if (cumple(ultimo)) return ultimo;
    } catch (e) {
      ultimo = e;
    }
    if (Date.now() > hasta) assert.fail(`${nombre} no llegó a lo esperado: ${JSON.stringify(ultimo)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('the panel page driving quorrel --panel-web --simulado', () => {
  let panel;
  let navegador;
  let pagina;
  let datos;
  const errores = [];

  before(async () => {
    panel = await arrancarPanel({
      // A profile from an older version, with a key this one does not know.
      archivos: {
        'perfiles.json': JSON.stringify({ Viejo: { aim_expo: 0.5, clave_rara: 1 } }, null, 2),
        // R1 bound by hand to a macro that is gone: it starts nothing and holds R1 back.
        'ajustes.json': JSON.stringify({ triggers: { FN_LEFT: 'Rapid Fire', FN_RIGHT: 'YY', R1: { macro: 'Borrado', pasa: false } } }),
      },
    });
    datos = panel.datos;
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
  const banner = (tipo) => pagina.locator(`#banners [data-banner=${tipo}] .texto`);

  test('switching the engine on moves the sticks and raises the send counter', async () => {
    const motor = pagina.locator('#motor');
    assert.equal(await motor.getAttribute('data-encendido'), 'false');
    await motor.click();
    await pagina.locator('#directo.en-marcha').waitFor();
    assert.equal(await motor.getAttribute('data-encendido'), 'true');

    const envios = async () => Number((await pagina.locator('#envios').textContent()).split(' envíos')[0].replace(/\D/g, ''));
    const punto = () => pagina.locator('#stick-l-fisico').getAttribute('data-punto');
    await pagina.waitForFunction(() => document.getElementById('envios').textContent.includes('envíos'));
    const [e1, p1] = [await envios(), await punto()];
    await pagina.waitForTimeout(1100); // the counters are rewritten twice a second
    const [e2, p2] = [await envios(), await punto()];
    assert.ok(e2 > e1, `the counter rises: ${e1} -> ${e2}`);
    assert.notEqual(p1, p2, 'the left stick moves');
    // The simulated player draws a circle of radius 0.8 with the left stick.
    const [x, y] = p2.split(',').map(Number);
    assert.ok(Math.abs(Math.hypot(x, y) - 0.8) < 0.05, `stick at ${p2}`);
    assert.equal(await pagina.locator('#chip-mando').textContent(), 'Mando conectado');
  });

  test('a curve picked on the page is written to the settings file and marked', async () => {
    await pestana('apuntado');
    await pagina.click('#curvas [data-curva=rapido]');
    const ajustes = await esperarArchivo(datos, 'ajustes.json', (a) => a.aim_anti_zona_muerta === 0.22);
    assert.deepEqual(
      [ajustes.aim_moldeado, ajustes.aim_zona_muerta, ajustes.aim_zona_maxima, ajustes.aim_expo, ajustes.aim_expo_mezcla, ajustes.aim_suavizado],
      [true, 0.02, 0.88, 0.2, 1, 0]);
    await pagina.locator('#curvas [data-curva=rapido][aria-pressed=true]').waitFor();
    assert.equal(await pagina.locator('#aim-controles [data-clave=aim_zona_maxima] .num-caja').inputValue(), '0,880');
  });

  test('a slider changes its setting in the file', async () => {
    const barra = pagina.locator('#aim-controles [data-clave=aim_expo] input[type=range]');
    await barra.fill('1.5');
    await esperarArchivo(datos, 'ajustes.json', (a) => a.aim_expo === 1.5);
    // No named curve has these values any more.
    await pagina.locator('#curvas button[aria-pressed=true]').waitFor({ state: 'detached' });
    assert.match(await pagina.locator('#curva-nota').textContent(), /no coincide/);
  });

  test('L1+SQUARE assigned to a macro lands in the file and on its card', async () => {
    await pestana('macros');
    const tarjeta = pagina.locator('.macro[data-macro="Bunny Hop"]');
    await tarjeta.locator('.asignar').click();
    await tarjeta.locator('[data-boton=SQUARE]').click();
    await tarjeta.locator('[data-boton=L1]').click();
    assert.equal(await tarjeta.locator('.selector-botones .clave').textContent(), 'L1+SQUARE');
    await tarjeta.locator('.guardar-disparador').click();
    const ajustes = await esperarArchivo(datos, 'ajustes.json', (a) => 'L1+SQUARE' in a.triggers);
    assert.equal(ajustes.triggers['L1+SQUARE'], 'Bunny Hop');
    await tarjeta.locator('.combo kbd').nth(1).waitFor();
    assert.deepEqual(await tarjeta.locator('.combo kbd').allTextContents(), ['L1', 'SQUARE']);
    assert.equal(await tarjeta.locator('.fila-disparador input[type=checkbox]').isChecked(), true, 'a combination passes by default');

    // Taking the key for another macro moves it, and the page says so.
    const otra = pagina.locator('.macro[data-macro="Tactical Sprint"]');
    await otra.locator('.asignar').click();
    await otra.locator('[data-boton=L1]').click();
    await otra.locator('[data-boton=SQUARE]').click();
    assert.match(await otra.locator('.selector-botones .nota.alerta').textContent(), /lanza ahora «Bunny Hop»/);
    await otra.locator('.guardar-disparador').click();
    await banner('aviso').filter({ hasText: '«L1+SQUARE» lanzaba «Bunny Hop»; ahora lanza «Tactical Sprint»' }).waitFor();
    await tarjeta.locator('.fila-disparador', { hasText: 'Sin botón' }).waitFor();

    await otra.locator('.quitar').click();
    await esperarArchivo(datos, 'ajustes.json', (a) => !('L1+SQUARE' in a.triggers));
  });

  test('a button bound to a macro that is gone is listed and removed from the page', async () => {
    const fila = pagina.locator('li[data-clave=R1]');
    assert.match(await fila.textContent(), /«Borrado»/);
    await fila.locator('.quitar-huerfano').click();
    const ajustes = await esperarArchivo(datos, 'ajustes.json', (a) => !('R1' in a.triggers));
    assert.deepEqual(Object.keys(ajustes.triggers), ['FN_LEFT', 'FN_RIGHT']);
    await fila.waitFor({ state: 'detached' });
  });

  test('a macro duration typed on its card becomes its scale in the macro file, and the macro can be tried', async () => {
    const caja = pagina.locator('.macro[data-macro="Bunny Hop"] [data-campo=duracion]');
    await caja.fill('600');
    await caja.press('Enter');
    const macros = await esperarArchivo(datos, 'macros.json', (m) => m['Bunny Hop'].escala === 2);
    assert.deepEqual(macros['Bunny Hop'].steps, [['CROSS', 30, 270]]);
    // Tried from the page, its 600 ms pass shows among the running macros.
    await pagina.click('.macro[data-macro="Bunny Hop"] .probar');
    await pagina.locator('#macros-vivo', { hasText: 'Bunny Hop' }).waitFor({ timeout: 2000 });
  });

  test('a profile saved and loaded again brings its settings back', async () => {
    await pestana('perfiles');
    await pagina.fill('#nombre-perfil', 'Partida');
    await pagina.click('#guardar-perfil');
    const perfiles = await esperarArchivo(datos, 'perfiles.json', (p) => 'Partida' in p);
    assert.equal(perfiles.Partida.aim_expo, 1.5);
    assert.ok(!('perfil_activo' in perfiles.Partida));
    await pagina.locator('.lista-perfiles li.activo[data-perfil=Partida]').waitFor();

    await pestana('apuntado');
    await pagina.click('#curvas [data-curva=precision]');
    await esperarArchivo(datos, 'ajustes.json', (a) => a.aim_expo === 1.3);

    await pestana('perfiles');
    await pagina.click('.lista-perfiles li[data-perfil=Partida] .cargar');
    const ajustes = await esperarArchivo(datos, 'ajustes.json', (a) => a.aim_expo === 1.5);
    assert.equal(ajustes.perfil_activo, 'Partida');
  });

  test('a profile with an unknown key is loaded and the page names the key', async () => {
    await pagina.click('.lista-perfiles li[data-perfil=Viejo] .cargar');
    await banner('aviso').filter({ hasText: 'El perfil «Viejo» traía ajustes desconocidos que se han ignorado: clave_rara' }).waitFor();
    await esperarArchivo(datos, 'ajustes.json', (a) => a.aim_expo === 0.5 && a.perfil_activo === 'Viejo');
    await pagina.locator('.lista-perfiles li.activo[data-perfil=Viejo]').waitFor();
    await pagina.locator('#banners [data-banner=aviso] .cerrar').click();
    await banner('aviso').waitFor({ state: 'detached' });
  });

  test('a weapon added and edited on the page keeps its other fields in the file; refusals are shown', async () => {
    await pestana('retroceso');
    // Without a name the program refuses, and the page shows why; a box that is no number is
    // marked and nothing is sent.
    await pagina.click('#anadir-arma');
    await banner('error').filter({ hasText: 'el arma necesita un nombre' }).waitFor();
    await pagina.locator('#banners [data-banner=error] .cerrar').click();
    await pagina.fill('#nueva-arma', 'Kastov 762');
    const nueva = pagina.locator('.tabla-armas tfoot');
    await nueva.locator('[data-campo=retardo_ms]').fill('mucho');
    await pagina.click('#anadir-arma');
    await nueva.locator('[data-campo=retardo_ms].mal').waitFor();
    assert.ok(!fs.existsSync(path.join(datos, 'armas.json')));
    await nueva.locator('[data-campo=retardo_ms]').fill('0');
    await nueva.locator('[data-campo=vertical]').fill('0,4');
    await nueva.locator('[data-campo=subida_ms]').fill('120');
    await pagina.click('#anadir-arma');
    await esperarArchivo(datos, 'armas.json', (a) => a['Kastov 762']?.vertical === 0.4);

    const fila = pagina.locator('.tabla-armas tr[data-arma="Kastov 762"]');
    await fila.locator('[data-campo=vertical]').fill('0,55');
    await fila.locator('.guardar-arma').click();
    const armas = await esperarArchivo(datos, 'armas.json', (a) => a['Kastov 762'].vertical === 0.55);
    assert.equal(armas['Kastov 762'].subida_ms, 120);
    assert.equal(armas['Kastov 762'].retardo_ms, 0);

    await fila.locator('button', { hasText: 'Usar' }).click();
    await esperarArchivo(datos, 'ajustes.json', (a) => a.arma_activa === 'Kastov 762');
    await pagina.locator('.tabla-armas tr.activa[data-arma="Kastov 762"]').waitFor();
  });

  test('calibrating with the engine off arms the recording and tells the player to switch on', async () => {
    await pagina.click('#motor');
    await pagina.locator('#motor[data-encendido=false]').waitFor();
    await pagina.click('#calibrar');
    await banner('aviso').filter({ hasText: 'Enciende el motor para calibrar: la IA graba lo que haces con el mando' }).waitFor();
    await pagina.locator('#ia-calibrando', { hasText: 'esperando una ráfaga' }).waitFor();
    await pagina.click('#cancelar-calibracion');
    await pagina.locator('#ia-calibrando', { hasText: 'no' }).waitFor();
  });

  test('every setting has a place and a label; the vision assist is not shown', async () => {
    await pestana('todos');
    const grupos = await pagina.locator('#todos h4').allTextContents();
    assert.ok(!grupos.includes('Otros'), `settings the page does not know: ${grupos}`);
    const claves = await pagina.locator('#todos .clave-ajuste').allTextContents();
    const enArchivo = Object.keys(await esperarArchivo(datos, 'ajustes.json', () => true));
    // Every key of the file, each once (the page lists them by group).
    assert.deepEqual([...claves].sort(), enArchivo.filter((c) => !c.startsWith('aim_yolo_')).sort());
    await pagina.fill('#buscar-ajuste', 'rafagas APRENDIDAS');
    assert.deepEqual(await pagina.locator('#todos .clave-ajuste').allTextContents(), ['recoil_ai_rafagas']);
    await pagina.fill('#buscar-ajuste', '');
  });

  test('every slider runs over the range and step of the program field table, with its label', async () => {
    const respuesta = await fetch(`${panel.base}api/campos_ajustes`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': panel.token }, body: '[]',
    });
    const campos = new Map((await respuesta.json()).map((c) => [c.nombre, c]));
    const deslizadores = await pagina.$$eval('.deslizador', (ds) => ds.map((d) => {
      const barra = d.querySelector('input[type=range]');
      return {
        clave: d.dataset.clave, min: Number(barra.min), max: Number(barra.max), paso: Number(barra.step),
        etiqueta: d.querySelector('.etiqueta').firstChild.textContent, unidad: d.querySelector('.unidad')?.textContent ?? '',
        enTodos: Boolean(d.closest('#todos')),
      };
    }));
    for (const d of deslizadores) {
      const c = campos.get(d.clave);
      assert.ok(c, `a slider for ${d.clave}, which the table does not have`);
      assert.deepEqual(
        { min: d.min, max: d.max, paso: d.paso, etiqueta: d.etiqueta, unidad: d.unidad },
        { min: c.minimo, max: c.maximo, paso: c.paso, etiqueta: c.etiqueta, unidad: c.unidad }, d.clave);
    }
    // "Todos los ajustes" has one for every numeric field shown, but the learned-burst count,
    // which is a number box.
    const numericos = [...campos.values()].filter((c) => 'minimo' in c && !c.nombre.startsWith('aim_yolo_')).map((c) => c.nombre);
    assert.deepEqual(deslizadores.filter((d) => d.enTodos).map((d) => d.clave),
      numericos.filter((n) => n !== 'recoil_ai_rafagas'));
    assert.ok(await pagina.locator('#todos [data-clave=recoil_ai_rafagas] .num-caja').count() === 1);
  });

  test('a value typed outside its range is kept, and the page shows the warning', async () => {
    const caja = pagina.locator('#todos .deslizador[data-clave=rf_on_ms] .num-caja');
    await caja.fill('5000');
    await caja.press('Enter');
    await banner('aviso').filter({ hasText: "ajuste fuera de su rango (se guarda tal cual): 'rf_on_ms' 5000 (de 2 a 1000)" }).waitFor();
    await esperarArchivo(datos, 'ajustes.json', (a) => a.rf_on_ms === 5000);
    await caja.blur();
    // The slider widens to hold the value instead of sending it back clamped.
    await pagina.locator('#todos .deslizador[data-clave=rf_on_ms] input[type=range][max="5000"]').waitFor();
    await caja.fill('22');
    await caja.press('Enter');
    await esperarArchivo(datos, 'ajustes.json', (a) => a.rf_on_ms === 22);
    await pagina.locator('#banners [data-banner=aviso] .cerrar').click();
  });

  test('polling stops while the page is hidden and comes back when it shows', async () => {
    // The live view is polled while the engine runs (with it off there is nothing live).
    await pagina.click('#motor');
    await pagina.locator('#directo.en-marcha').waitFor();
    const llamadas = [];
    const contar = (r) => r.url().includes('/api/') && llamadas.push(r.url().split('/api/')[1]);
    pagina.on('request', contar);
    const visibilidad = (oculta) => pagina.evaluate((o) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => o });
      document.dispatchEvent(new Event('visibilitychange'));
    }, oculta);
    await visibilidad(true);
    await pagina.waitForTimeout(1500); // what was on its way ends
    llamadas.length = 0;
    await pagina.waitForTimeout(1200);
    assert.deepEqual(llamadas, []);
    await visibilidad(false);
    for (let i = 0; i < 60 && !(llamadas.includes('estado') && llamadas.includes('telemetria')); i++) await pagina.waitForTimeout(50);
    assert.ok(llamadas.includes('estado') && llamadas.includes('telemetria'), llamadas.join(' '));
    pagina.off('request', contar);
    await pagina.click('#motor');
    await pagina.locator('#motor[data-encendido=false]').waitFor();
  });

  test('the page fits the window: a screenshot at 1180 x 720, no sideways scroll at 1000 x 620', async () => {
    await pestana('apuntado');
    await pagina.click('#motor');
    await pagina.locator('#directo.en-marcha').waitFor();
    for (const cerrar of await pagina.locator('#banners .cerrar').all()) await cerrar.click();
    await pagina.waitForTimeout(500); // a trail behind the sticks
    await pagina.screenshot({ path: path.join(capturas, 'panel-1180x720.png') });
    await pagina.setViewportSize({ width: 1000, height: 620 });
    for (const p of ['apuntado', 'macros', 'retroceso', 'perfiles', 'hud', 'filtro', 'todos']) {
      await pestana(p);
      const medidas = await pagina.evaluate(() => {
        const c = document.getElementById('contenido');
        return {
          pagina: document.documentElement.scrollWidth - window.innerWidth,
          contenido: c.scrollWidth - c.clientWidth,
          cabecera: document.getElementById('cabecera').scrollWidth - document.getElementById('cabecera').clientWidth,
        };
      });
      assert.deepEqual(medidas, { pagina: 0, contenido: 0, cabecera: 0 }, `pestaña ${p}`);
    }
    await pagina.screenshot({ path: path.join(capturas, 'panel-1000x620.png') });
    assert.deepEqual(errores, []);
  });
});
