// The one way the page reaches the program. In the desktop window the host injects
// `window.quorrel.llamar`; in a browser the page talks to the loopback server, with the per-run
// token that came in the address's fragment (a fragment never reaches a server log).

export function crearPuente(ventana = globalThis) {
  const porRed = async (metodo, args) => {
    const token = String(ventana.location?.hash ?? '').replace(/^#/, '');
    let respuesta;
    try {
      respuesta = await ventana.fetch(`/api/${encodeURIComponent(metodo)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quorrel-Token': token },
        body: JSON.stringify(args),
      });
    } catch (e) {
      throw new Error(`sin conexión con Quorrel (${e.message})`);
    }
    let datos;
    try {
      datos = await respuesta.json();
    } catch {
      throw new Error(`respuesta no válida de Quorrel (HTTP ${respuesta.status})`);
    }
    if (!respuesta.ok) {
      const texto = datos && typeof datos.error === 'string' ? datos.error : `HTTP ${respuesta.status}`;
      throw new Error(texto);
    }
    return datos;
  };

  // Asked on every call: the window's script may be injected after this module loads.
  return function llamar(metodo, args = []) {
    const q = ventana.quorrel;
    if (q && typeof q.llamar === 'function') {
      return new Promise((resolver) => resolver(q.llamar(metodo, args)));
    }
    return porRed(metodo, args);
  };
}
