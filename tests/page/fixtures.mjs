// State documents for the page tests, shaped like the engine's: 18 products in display order.

export const PRODUCTS = [
  ["QMer", "Q-Merrin Channel", "Analog channel strip"],
  ["Qcrw", "Q-Carrow Tube Compressor", "Tube dynamics and compression"],
  ["QOsm", "Q-Osmira", "Harmonic saturation"],
  ["GvSg", "Gavelsong", "Vocal production suite"],
  ["GvMk", "Gavelmark", "Precision clipping"],
  ["Qs71", "Q-Sorbelline", "Reverb, space and dimension"],
  ["Qt66", "Q-Tolvane", "Hybrid stereo delay"],
  ["Qd87", "Q-Brindel", "Six-band dynamic equalizer"],
  ["Qo62", "Q-Ornvale", "Four-band dynamics and expansion"],
  ["Qh58", "Q-Harvick", "Upward and downward dynamics"],
  ["QBrn", "BRANNOK EQ", "Passive analog equalizer"],
  ["VlSp", "Vel-Sprit", "Midrange enhancement"],
  ["Qv4t", "Q-Vantrel", "Mix-bus colour"],
  ["Qy48", "Q-Yelmid", "Five-band harmonic enhancement"],
  ["Qk90", "Q-Kestrum", "Four-track tape processing"],
  ["Qm27", "Q-Tamsett", "Stereo magnetic tape processing"],
  ["Qp35", "Q-Pellora", "Loudness and true-peak metering"],
  ["Qw19", "Q-Wistern", "Stereo analog metering"],
].map(([code, name, category]) => ({ code, name, category }));

export function product(code, name, category, over = {}) {
  const p = {
    code,
    name,
    category,
    thumb: "img/" + code.toUpperCase() + ".png",
    installed: false,
    installedVersion: "",
    latest: "1.2.0",
    available: true,
    update: false,
    ...over,
  };
  if (!p.installed) p.installedVersion = over.installedVersion ?? "";
  return p;
}

export function job(code, status, over = {}) {
  const known = PRODUCTS.find((p) => p.code === code);
  return {
    id: over.id ?? "job-" + code,
    code,
    name: known ? known.name : code,
    kind: "install",
    status,
    progress: 0,
    message: "",
    version: "1.2.0",
    ...over,
  };
}

// The built-in catalog on a first run: nothing installed, nothing published yet.
export function firstRunState() {
  return state({ products: PRODUCTS.map((p) => product(p.code, p.name, p.category, { latest: "", available: false })) });
}

// A catalog that publishes every product; a few installed, one of them behind.
export function fullState(over = {}) {
  const products = PRODUCTS.map((p) => {
    if (p.code === "QMer") return product(p.code, p.name, p.category, { installed: true, installedVersion: "1.2.0" });
    if (p.code === "QOsm") return product(p.code, p.name, p.category, { installed: true, installedVersion: "1.1.0", update: true });
    if (p.code === "GvSg") return product(p.code, p.name, p.category, { installed: true, installedVersion: "" });
    if (p.code === "QBrn") return product(p.code, p.name, p.category, { latest: "", available: false });
    return product(p.code, p.name, p.category);
  });
  return state({ products, ...over });
}

export function state(over = {}) {
  return {
    version: "1.0.0",
    platform: "mac",
    products: [],
    queue: [],
    settings: { formats: ["VST3", "AU"], scale: "100", preservePresets: true, notifications: true, checkOnStart: true },
    profile: { name: "", email: "" },
    catalog: {
      source: "web",
      host: "downloads.example.test",
      checked: "2025-03-14T09:26:53.589+01:00",
      verified: true,
      notice: "",
      storeUrl: "",
      supportEmail: "",
      app: { version: "1.0.0", newer: false },
    },
    paths: { vst3: "/home/user/.vst3", au: "/home/user/.vst3/Components" },
    boot: null,
    ...over,
  };
}

// A copy of a state with one product's fields replaced.
export function withProduct(s, code, over) {
  return { ...s, products: s.products.map((p) => (p.code === code ? { ...p, ...over } : p)) };
}
