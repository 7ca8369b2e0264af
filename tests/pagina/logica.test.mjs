// The page's logic that draws nothing: shaping for the plot, plot points, trigger keys, formats.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as L from '../../webui/logica.js';

const cerca = (real, esperado, tol = 1e-3) =>
  assert.ok(Math.abs(real - esperado) <= tol, `${real} no está cerca de ${esperado}`);

const CURVAS = {
  clasica: { zona_muerta: 0, zona_maxima: 1, expo: 0, expo_mezcla: 1, anti_zona_muerta: 0, suavizado: 0 },
  precision: { zona_muerta: 0.04, zona_maxima: 1, expo: 1.3, expo_mezcla: 1, anti_zona_muerta: 0.05, suavizado: 0.35 },
  equilibrada: { zona_muerta: 0.03, zona_maxima: 0.95, expo: 0.6, expo_mezcla: 1, anti_zona_muerta: 0.12, suavizado: 0.15 },
  rapido: { zona_muerta: 0.02, zona_maxima: 0.88, expo: 0.2, expo_mezcla: 1, anti_zona_muerta: 0.22, suavizado: 0 },
};

test('moldear gives what the engine sends for the named curves and the odd settings', () => {
  const casos = [
    ['precision', [0.5, 0], [0.225, 0]],
    ['equilibrada', [0.5, 0], [0.42, 0]],
    ['rapido', [0.5, 0], [0.607, 0]],
    ['rapido', [0.03, 0], [0.224, 0]], // the anti-dead-zone jump just outside the dead zone
    ['rapido', [0.02, 0], [0, 0]], // on the dead zone's edge: nothing
    ['clasica', [1, 1], [Math.SQRT1_2, Math.SQRT1_2]], // a corner keeps length 1
    ['clasica', [0.3, -0.4], [0.3, -0.4]],
    ['clasica', [0, 0], [0, 0]],
  ];
  for (const [curva, [x, y], [ex, ey]] of casos) {
    const [ox, oy] = L.moldear(x, y, CURVAS[curva]);
    cerca(ox, ex);
    cerca(oy, ey);
  }
  // The full-output point never comes closer than 0.01 to the dead zone.
  const raro = { ...CURVAS.clasica, zona_muerta: 0.3, zona_maxima: 0.2 };
  cerca(L.moldear(0.5, 0, raro)[0], 1);
  cerca(L.moldear(0.305, 0, raro)[0], 0.5);
  // Blend outside 0..1 is held to it; an exponent of 0 or less is linear.
  cerca(L.curva(0.5, 1, 7), 0.25);
  cerca(L.curva(0.5, -2, 1), 0.5);
});

test('the response plot follows moldear and draws the anti-dead-zone as a step', () => {
  const a = CURVAS.rapido;
  const puntos = L.puntosCurva(a);
  assert.deepEqual(puntos[0], [0, 0]);
  for (let i = 1; i < puntos.length; i++) {
    assert.ok(puntos[i][0] > puntos[i - 1][0], 'inputs go up');
    assert.ok(puntos[i][1] >= puntos[i - 1][1], 'the output never falls');
    cerca(puntos[i][1], L.moldear(puntos[i][0], 0, a)[0], 1e-12);
  }
  const borde = puntos.findIndex(([x]) => x === a.zona_muerta);
  assert.equal(puntos[borde][1], 0);
  cerca(puntos[borde + 1][1], 0.22); // right after the edge, already at the floor
  assert.ok(puntos.some(([x, y]) => x === 0.88 && y === 1), 'the knee at the max zone is a point');
  assert.deepEqual(puntos.at(-1), [1, 1]);
});

test('the settings record feeds the plot under the shaping names, with defaults for missing values', () => {
  const a = L.ajustesAim({ aim_zona_muerta: 0.1, aim_expo: 'x', aim_suavizado: 0.2 });
  assert.deepEqual(a, { zona_muerta: 0.1, zona_maxima: 1, expo: 0, expo_mezcla: 1, anti_zona_muerta: 0, suavizado: 0.2 });
});

test('a learned curve is drawn at slice centres, broken where a slice was never learned', () => {
  assert.deepEqual(L.tramosAprendidos([0.1, 0.2, null, null, 0.5], 0.05), [
    [[0.025, 0.1], [0.07500000000000001, 0.2]],
    [[0.225, 0.5]],
  ]);
  assert.deepEqual(L.tramosAprendidos([null, null], 0.05), []);
  assert.deepEqual(L.tramosAprendidos(undefined, 0.05), []);
});

test('an owner that never learned holds no learned slice, although it is loaded as zeros', () => {
  const ceros = [0, 0, 0];
  const casos = [
    // curve, the other curve, bursts -> slices known
    [ceros, ceros, 0, [null, null, null]],
    [ceros, [0, null, 0], 0, [null, null, null]],
    // zeros learned from bursts are known zeros
    [ceros, ceros, 2, ceros],
    // a force anywhere, in either curve, was learned (a calibration counts no burst)
    [[0, 0.2, 0], ceros, 0, [0, 0.2, 0]],
    [ceros, [0, -0.1, 0], 0, ceros],
    [[0.1, null, 0], ceros, 3, [0.1, null, 0]],
    [undefined, ceros, 0, []],
  ];
  for (const [curva, otra, rafagas, esperado] of casos) {
    assert.deepEqual(L.tramosConocidos(curva, otra, rafagas), esperado, JSON.stringify([curva, otra, rafagas]));
  }
  assert.equal(L.escalaSimetrica([[0.23, null], [-0.31]]), 0.4);
  assert.equal(L.escalaSimetrica([[0.3]]), 0.3);
  assert.equal(L.escalaSimetrica([[], [null]]), 0.1);
});

test('a trigger key lists each button once in the controller order, unknown names last', () => {
  const orden = ['L2', 'L1', 'R2', 'R1', 'CROSS', 'SQUARE', 'FN_LEFT'];
  const casos = [
    [['SQUARE', 'L1'], 'L1+SQUARE'],
    [['L1', 'SQUARE', 'L1'], 'L1+SQUARE'],
    [['FN_LEFT'], 'FN_LEFT'],
    [['ZZ', 'L1', 'AA', 'a'], 'L1+AA+ZZ+a'],
    [[], ''],
  ];
  for (const [botones, clave] of casos) assert.equal(L.claveDisparador(botones, orden), clave);
});

test('picking buttons toggles them and refuses a fourth', () => {
  let elegidos = [];
  for (const b of ['L1', 'SQUARE', 'R1', 'CROSS']) elegidos = L.alternarBoton(elegidos, b);
  assert.deepEqual(elegidos, ['L1', 'SQUARE', 'R1']);
  elegidos = L.alternarBoton(elegidos, 'SQUARE');
  assert.deepEqual(elegidos, ['L1', 'R1']);
  assert.deepEqual(L.alternarBoton(elegidos, 'CROSS'), ['L1', 'R1', 'CROSS']);
});

test('values are shown and read the Spanish way', () => {
  const mostrados = [
    [L.numero(0.35, 2), '0,35'],
    [L.numero(-0.0001, 2), '0,00'],
    [L.numero(NaN), '—'],
    [L.numero(null), '—'],
    [L.milisegundos(120), '120 ms'],
    [L.milisegundos(22.5), '22,5 ms'],
    [L.milisegundos(1500), '1,50 s'],
    [L.porcentaje(0.4), '40 %'],
    [L.contador(1234567), '1\u202f234\u202f567'],
    [L.contador(999), '999'],
    [L.colorHex([255, 0, 40]), '#ff0028'],
    [L.colorHex([300, -5, 12.6]), '#ff000d'],
    [L.colorHex('rojo'), '#000000'],
  ];
  for (const [real, esperado] of mostrados) assert.equal(real, esperado);
  const leidos = [['0,35', 0.35], [' 12 ', 12], ['-1.5', -1.5], ['.5', 0.5], ['1e3', 1000],
    ['', null], ['abc', null], ['1,2,3', null], ['12ms', null], ['Infinity', null]];
  for (const [texto, valor] of leidos) assert.equal(L.leerNumero(texto), valor, texto);
  assert.deepEqual(L.hexAColor('#FF0028'), [255, 0, 40]);
  assert.equal(L.hexAColor('#ff00'), null);
});

test('the editor of an unknown setting is chosen by its value', () => {
  const casos = [[true, 'bool'], [0.5, 'numero'], ['Full HD', 'texto'], [[0, 0, 40], 'color'],
    [['R3'], 'lista'], [[0.1, null, 0.2], 'lista'], [{ FN_LEFT: 'YY' }, 'mapa'], [null, 'mapa']];
  for (const [v, tipo] of casos) assert.equal(L.tipoDeValor(v), tipo, JSON.stringify(v));
});

test('a control is drawn from the field description of the program under the presentation of the page', () => {
  const rf = { nombre: 'rf_on_ms', tipo: 'real', etiqueta: 'R2 pulsado en cada ciclo', ayuda: '', minimo: 2, maximo: 1000, paso: 1, decimales: 0, unidad: 'ms' };
  const rafagas = { nombre: 'recoil_ai_rafagas', tipo: 'entero', etiqueta: 'Ráfagas', ayuda: '', minimo: 0, maximo: 2147483647, paso: 1, decimales: 0, unidad: '' };
  const casos = [
    // A numeric field is a slider over the field's own range, step and unit.
    [['rf_on_ms', rf, { grupo: 'Disparo rápido' }, 22],
      { grupo: 'Disparo rápido', etiqueta: 'R2 pulsado en cada ciclo', ayuda: '', control: 'desliz', donde: null, min: 2, max: 1000, paso: 1, decimales: 0, unidad: 'ms' }],
    // The page may choose another control; the numbers still come from the field.
    [['recoil_ai_rafagas', rafagas, { grupo: 'Retroceso aprendido', control: 'numero' }, 3],
      { grupo: 'Retroceso aprendido', etiqueta: 'Ráfagas', ayuda: '', control: 'numero', donde: null, min: 0, max: 2147483647, paso: 1, decimales: 0, unidad: '' }],
    [['baja_latencia', { tipo: 'booleano', etiqueta: 'Baja latencia', ayuda: 'Espera cada informe.' }, { grupo: 'Cadena' }, true],
      { grupo: 'Cadena', etiqueta: 'Baja latencia', ayuda: 'Espera cada informe.', control: 'interruptor', donde: null }],
    [['perfil_activo', { tipo: 'texto', etiqueta: 'Perfil activo' }, { grupo: 'Perfiles', control: 'solo_lectura', donde: 'perfiles' }, ''],
      { grupo: 'Perfiles', etiqueta: 'Perfil activo', ayuda: '', control: 'solo_lectura', donde: 'perfiles' }],
    [['filtro_botones', { tipo: 'lista_textos', etiqueta: 'Botones filtrados' }, undefined, ['R3']],
      { grupo: 'Otros', etiqueta: 'Botones filtrados', ayuda: '', control: 'solo_lectura', donde: null }],
    // Neither knows it (a newer program, or the table did not come): its name and its value's kind.
    [['nuevo_ajuste', undefined, undefined, 0.5],
      { grupo: 'Otros', etiqueta: 'nuevo_ajuste', ayuda: '', control: 'numero', donde: null }],
    // A real field without its range is never a slider.
    [['raro', { tipo: 'real', etiqueta: 'Raro' }, { grupo: 'Otros' }, 0.5],
      { grupo: 'Otros', etiqueta: 'Raro', ayuda: '', control: 'numero', donde: null }],
  ];
  for (const [args, esperado] of casos) assert.deepEqual(L.describirControl(...args), esperado, args[0]);
});

test('a slider never clamps a value set by hand outside its usual range', () => {
  const rango = { min: 0, max: 1, paso: 0.01 };
  assert.deepEqual(L.rangoQueCabe(rango, 1.8), { min: 0, max: 1.8, paso: 0.01 });
  assert.deepEqual(L.rangoQueCabe(rango, -0.5), { min: -0.5, max: 1, paso: 0.01 });
  assert.deepEqual(L.rangoQueCabe(rango, 0.5), rango);
  assert.deepEqual(L.rangoQueCabe(rango, 'x'), rango);
});

test('the settings search ignores accents and case and needs every word', () => {
  assert.ok(L.coincideBusqueda('rafaga', 'recoil_ai_rafagas', 'Ráfagas aprendidas'));
  assert.ok(L.coincideBusqueda('  ZONA  muerta ', 'aim_zona_muerta', 'Zona muerta'));
  assert.ok(L.coincideBusqueda('', 'cualquiera'));
  assert.ok(!L.coincideBusqueda('zona luz', 'aim_zona_muerta', 'Zona muerta'));
});

test('the send rate needs two samples of one chain', () => {
  assert.equal(L.ritmoEnvios(null, { t: 1000, envios: 10 }), null);
  assert.equal(L.ritmoEnvios({ t: 0, envios: 0 }, { t: 500, envios: 250 }), 500);
  assert.equal(L.ritmoEnvios({ t: 0, envios: 9000 }, { t: 500, envios: 20 }), null); // a new chain
  assert.equal(L.ritmoEnvios({ t: 5, envios: 0 }, { t: 5, envios: 3 }), null);
});

test('a closed banner stays closed for its text only; a trail keeps the newest points', () => {
  assert.equal(L.bannerVisible('', ''), false);
  assert.equal(L.bannerVisible('fallo A', 'fallo A'), false);
  assert.equal(L.bannerVisible('fallo B', 'fallo A'), true);
  let r = [];
  for (let i = 0; i < 20; i++) r = L.anadirRastro(r, [i, 0], 5);
  assert.deepEqual(r.map(([x]) => x), [15, 16, 17, 18, 19]);
});

test('bindings to a macro that no longer exists are found in both forms', () => {
  const triggers = {
    FN_LEFT: 'Rapid Fire',
    'L1+SQUARE': { macro: 'Borrado', pasa: false },
    R1: 'Viejo',
    R2: '@apagar',
    L2: { pasa: true },
  };
  assert.deepEqual(L.disparadoresHuerfanos(triggers, ['Rapid Fire', '@apagar']), [
    { clave: 'L1+SQUARE', destino: 'Borrado' },
    { clave: 'R1', destino: 'Viejo' },
    { clave: 'L2', destino: '' },
  ]);
  assert.deepEqual(L.disparadoresHuerfanos(undefined, []), []);
});

test('the game side of the right stick is shaped only when the engine would shape it', () => {
  const rapido = { aim_zona_muerta: 0.02, aim_zona_maxima: 0.88, aim_expo: 0.2, aim_expo_mezcla: 1, aim_anti_zona_muerta: 0.22, aim_suavizado: 0 };
  const casos = [
    [{ ...rapido, aim_moldeado: false }, 0.9, 0.5],
    [{ ...rapido, aim_moldeado: true }, 0, 0.607],
    [{ ...rapido, aim_moldeado: true, aim_solo_apuntando: true }, 0.5, 0.5], // L2 at half: not aiming
    [{ ...rapido, aim_moldeado: true, aim_solo_apuntando: true }, 0.51, 0.607],
  ];
  for (const [config, l2, esperado] of casos) {
    const [x, y] = L.derechoMoldeado({ rx: 0.5, ry: 0, l2 }, config);
    cerca(x, esperado);
    assert.equal(y, 0);
  }
});
