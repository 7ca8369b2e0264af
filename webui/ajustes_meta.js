// How the page presents each setting of the record: the group it is listed under and, where the
// kind of the field is not enough, the control that edits it and the tab where it is edited. What
// a setting is (its label, help, range, step, decimals and unit) comes from the program's field
// table; a setting that this table does not know still appears in "Todos los ajustes" under
// "Otros".

// Settings of the vision assist, which this product does not include: never shown.
export const OCULTO = (clave) => clave.startsWith('aim_yolo_');

const en = (grupo, claves, extra = {}) => Object.fromEntries(claves.map((c) => [c, { grupo, ...extra }]));

export const AJUSTES = {
  ...en('Retroceso manual', ['recoil_enabled', 'recoil_vertical', 'recoil_horizontal', 'recoil_retardo_ms', 'recoil_subida_ms', 'recoil_solo_apuntando']),
  ...en('Retroceso aprendido', ['recoil_ai_enabled', 'recoil_ai_vertical', 'recoil_ai_horizontal', 'recoil_ai_ritmo', 'recoil_ai_solo_apuntando']),
  // A count, not a slider: it only grows while the learner records.
  ...en('Retroceso aprendido', ['recoil_ai_rafagas'], { control: 'numero' }),
  ...en('Retroceso aprendido', ['recoil_ai_curva_v', 'recoil_ai_curva_h'], { control: 'curva', donde: 'retroceso' }),
  ...en('Ayudas', ['ayudas_anti_zona_muerta']),
  ...en('Armas y HUD', ['arma_activa'], { control: 'arma' }),
  ...en('Armas y HUD', ['deteccion_activa']),
  ...en('Armas y HUD', ['deteccion_resolucion'], { control: 'resolucion' }),
  ...en('Apuntado', ['aim_moldeado', 'aim_zona_muerta', 'aim_zona_maxima', 'aim_expo', 'aim_expo_mezcla', 'aim_anti_zona_muerta', 'aim_suavizado', 'aim_solo_apuntando']),
  ...en('Buff aim', ['buff_aim', 'buff_force', 'buff_speed_deg', 'buff_ads', 'buff_ads_force', 'buff_ads_speed_deg']),
  ...en('Cadena', ['baja_latencia']),
  // What the game asks of the controller: its rumble and its lightbar.
  ...en('Vibración y luz del juego', ['vibracion']),
  ...en('Filtro de temblor', ['filtro_temblor', 'filtro_ms']),
  ...en('Filtro de temblor', ['filtro_botones'], { control: 'filtro' }),
  ...en('Disparo rápido', ['rapid_fire', 'rf_on_ms', 'rf_gap_ms']),
  ...en('Perfiles', ['perfil_activo'], { control: 'solo_lectura', donde: 'perfiles' }),
  ...en('Luz', ['luz_rapid_fire', 'luz_color_rafaga', 'luz_color_reposo']),
  ...en('Vibración y luz del juego', ['luz_duenio'], { control: 'eleccion', opciones: ['juego', 'quorrel'] }),
  ...en('Botones', ['triggers'], { control: 'botones', donde: 'macros' }),
};

export const PESTANAS = {
  apuntado: 'Apuntado',
  macros: 'Macros y botones',
  retroceso: 'Retroceso',
  perfiles: 'Perfiles',
  hud: 'HUD',
  filtro: 'Filtro y disparo',
  todos: 'Todos los ajustes',
  sesiones: 'Sesiones',
};

export function meta(clave) {
  return AJUSTES[clave] ?? { grupo: 'Otros' };
}
