// The test page in a real browser against `quorrel --panel-web --simulado`: the page switches the
// engine on through the bridge and sees the chain's telemetry move; a page without the token is
// refused.

import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { abrirNavegador, arrancarPanel, FIXTURES } from "./apoyo.mjs";

let navegador;
before(async () => { navegador = await abrirNavegador(); });
after(async () => { await navegador?.close(); });

test("la pagina enciende el motor y ve moverse la telemetria", async () => {
  const panel = await arrancarPanel({ pagina: join(FIXTURES, "panel") });
  try {
    const pagina = await navegador.newPage();
    await pagina.goto(panel.url);
    await pagina.waitForFunction(() => document.getElementById("version").textContent !== "-");
    assert.equal(await pagina.textContent("#via"), "navegador");
    assert.equal(await pagina.textContent("#estado-motor"), "apagado");

    await pagina.click("#motor");
    await pagina.waitForFunction(() => document.getElementById("estado-motor").textContent === "encendido");
    const antes = Number(await pagina.textContent("#envios"));
    await pagina.waitForFunction((n) => Number(document.getElementById("envios").textContent) > n + 50, antes);
    // The scripted controller turns its sticks: the live view follows.
    await pagina.waitForFunction(() => document.getElementById("lx").textContent !== "0");
    await pagina.screenshot({ path: join(process.env.QUORREL_CAPTURAS ?? ".", "navegador.png") });

    // The page's own bridge call answers with the dispatcher's error for a bad call.
    const error = await pagina.evaluate(() => window.llamar("set_ajuste", ["rf_on_ms"]).then(() => "", (e) => e.message));
    assert.equal(error, "set_ajuste espera 2 argumentos y recibe 1");
  } finally {
    const fin = await panel.cerrar();
    assert.deepEqual(fin, { codigo: 0, senal: null });
  }
});

test("sin el token la pagina se carga pero el puente la rechaza", async () => {
  const panel = await arrancarPanel({ pagina: join(FIXTURES, "panel") });
  try {
    const pagina = await navegador.newPage();
    await pagina.goto(panel.base);
    await pagina.waitForFunction(() => document.getElementById("registro").textContent !== "");
    assert.match(await pagina.textContent("#registro"), /token/);
    // A script of another origin cannot read the bridge either.
    const r = await fetch(panel.base + "api/estado", {
      method: "POST", body: "[]",
      headers: { "X-Quorrel-Token": panel.token, Origin: "http://quorrel.example" },
    });
    assert.equal(r.status, 403);
  } finally {
    await panel.cerrar();
  }
});
