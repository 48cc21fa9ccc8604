// @ts-check
// Runs in the page before its scripts (an init script): taps the bridge's push
// channels so a test can put its own messages into a channel the page holds, through
// the page's real path (server-sent event parsing, channel, store, view).
//
//   window.__kalveraTap.push('subscribe_telemetry', frame)  -> true when delivered
//
// Each channel's stream is passed on unchanged; an injected message is a complete
// event queued between the program's own events.
export function installChannelTap() {
  const realFetch = window.fetch.bind(window);
  const streams = new Map();
  /** @type {Record<string, number>} */
  const byCommand = {};
  const encoder = new TextEncoder();
  window.__kalveraTap = {
    byCommand,
    push(command, message) {
      const controller = streams.get(byCommand[command]);
      if (!controller) return false;
      try {
        controller.enqueue(encoder.encode(`data: ${JSON.stringify(message)}\n\n`));
        return true;
      } catch {
        return false;
      }
    },
  };
  window.fetch = async (input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    const path = new URL(url, location.href).pathname;
    if (path.startsWith('/ipc/') && init && typeof init.body === 'string') {
      try {
        const args = JSON.parse(init.body);
        if (typeof args.channel === 'string' && args.channel.startsWith('__CHANNEL__:')) {
          byCommand[decodeURIComponent(path.slice(5))] = Number(args.channel.slice('__CHANNEL__:'.length));
        }
      } catch {
        // not JSON: nothing to learn
      }
    }
    const response = await realFetch(input, init);
    if (path !== '/channel' || !response.body) return response;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let head = '';
    let id = null;
    const stream = new ReadableStream({
      async pull(controller) {
        let part;
        try {
          part = await reader.read();
        } catch (e) {
          streams.delete(id);
          controller.error(e);
          return;
        }
        if (part.done) {
          streams.delete(id);
          controller.close();
          return;
        }
        if (id === null) {
          head += decoder.decode(part.value, { stream: true });
          const match = /event: ?open\r?\ndata: ?(\d+)/.exec(head);
          if (match) {
            id = Number(match[1]);
            streams.set(id, controller);
          }
        }
        controller.enqueue(part.value);
      },
      cancel(reason) {
        streams.delete(id);
        return reader.cancel(reason);
      },
    });
    return new Response(stream, { status: response.status, statusText: response.statusText, headers: response.headers });
  };
}
