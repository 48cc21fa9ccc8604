// @ts-check
// Test-only stand-in for the desktop shell: injected into the page by the end-to-end
// harness (never part of the product page). It answers the commands the shell needs
// from a small fixture bus and lets the test plug a device in.
export function installFakeShell({ language, fixture, defaults }) {
  const clone = (v) => JSON.parse(JSON.stringify(v));
  /** @param {Record<string, unknown>} config */
  const withDefaults = (config) => {
    const whole = clone(defaults);
    for (const [key, value] of Object.entries(config)) {
      const section = whole[key];
      whole[key] =
        section !== null && typeof section === 'object' && !Array.isArray(section) ? Object.assign({}, section, value) : value;
    }
    return whole;
  };
  const state = {
    snapshot: clone(fixture.snapshot),
    channels: {},
    calls: [],
    nextEventId: 1,
  };
  const push = (cmd, message) => {
    const id = state.channels[cmd];
    if (id !== undefined && window.__kalveraChannel) window.__kalveraChannel(id, clone(message));
  };
  const answers = {
    ui_language: () => language,
    set_view_visibility: () => null,
    demo_stage: () => null,
    perf_mark_interactive: () => null,
    get_bus_snapshot: () => clone(state.snapshot),
    rescan_bus: () => clone(state.snapshot),
    get_app_info: () => ({ version: '1.0.0', channel: 'direct', mockBackend: true, fixture: fixture.name, liveMonitoring: true }),
    // The configuration outlives a reload, as the program's file does; like the
    // program's, it holds every section (the defaults with the changes over them).
    get_config: () => ({
      config: withDefaults(
        JSON.parse(
          sessionStorage.getItem('e2e.config') ??
            JSON.stringify({ general: { theme: 'dark', language }, update: { check_on_start: false } }),
        ),
      ),
      problems: [],
      recovered: false,
      path: '/tmp/kalvera/config.toml',
    }),
    set_config: ({ config }) => {
      sessionStorage.setItem('e2e.config', JSON.stringify(config));
      return { config, problems: [] };
    },
    subscribe_snapshots: () => null,
    subscribe_events: () => null,
    subscribe_capture_status: () => {
      setTimeout(() => push('subscribe_capture_status', { capturing: true, tier: 'proxy' }), 0);
      return null;
    },
  };
  window.webkit = {
    messageHandlers: {
      kalvera: {
        postMessage: async ({ cmd, args }) => {
          state.calls.push({ cmd, args });
          if (typeof args?.channel === 'string' && args.channel.startsWith('__CHANNEL__:')) {
            state.channels[cmd] = Number(args.channel.slice('__CHANNEL__:'.length));
          }
          const answer = answers[cmd];
          if (!answer) throw `Command ${cmd} not found`;
          return { ok: answer(args) };
        },
      },
    },
  };
  window.__kalveraFake = {
    calls: () => state.calls.map((c) => c.cmd),
    /** Plugs a device into the first free port of the first root hub and pushes the new bus. */
    hotplug(product) {
      const root = state.snapshot.controllers[0].rootHub;
      const port = root.ports.find((p) => p.device === null);
      if (!port) throw new Error('fixture has no free port');
      const stableId = `e2e-${product}`;
      port.device = { ...clone(fixture.template), stableId, product, childHub: null };
      state.snapshot.seq += 1;
      push('subscribe_snapshots', state.snapshot);
      push('subscribe_events', {
        sentAtMs: Date.now(),
        droppedCount: 0,
        events: [
          {
            id: state.nextEventId++,
            timestampUtcMs: Date.now(),
            kind: 'deviceConnected',
            stableId,
            displayName: product,
            portKey: port.portKey,
            detail: { connect: { speed: 'highSpeed' } },
          },
        ],
      });
    },
  };
}
