// What the end-to-end tests install in the page (fake-shell.js, channel-tap.js, the
// benchmarks' timing hooks) and what the page itself offers them, as the tests see it.

interface KalveraTap {
  /** The channel number each subscribing command was given. */
  byCommand: Record<string, number>;
  /** Sends a message on the command's channel; false when the page holds none. */
  push(command: string, message: unknown): boolean;
}

interface KalveraFake {
  /** The commands the page called, in order. */
  calls(): string[];
  /** Plugs a device into the first free port and pushes the new bus. */
  hotplug(product: string): void;
}

interface KalveraBench {
  gaps: Array<{ start: number; duration: number }>;
  tasks: Array<{ start: number; duration: number }>;
  /** The page clock at the first frame that drew the overview with the bus in the status bar. */
  started: number | null;
}

interface Window {
  __kalveraTap?: KalveraTap;
  __kalveraFake?: KalveraFake;
  __kalveraBench?: KalveraBench;
  __kalveraChannel?: (id: number, message: unknown) => void;
  webkit?: {
    messageHandlers: {
      kalvera: { postMessage(message: { cmd: string; args?: { channel?: string; [key: string]: unknown } }): Promise<unknown> };
    };
  };
  /** Times (page clock) at which answers arrived or questions left, for the benchmarks. */
  __answers?: number[];
  __rowAnswers?: number[];
  __rowAsked?: number[];
  /** Set before a navigation that must stay in the same document. */
  __sameDocument?: boolean;
  /** The node count the topology drew last. */
  __lastDrawn?: number;
  /** How many workers the page tried to start where none can start. */
  __workersTried?: number;
}
