import { call } from './ipc/commands';

/** Asks the backend for a staged demo state; this system answers null and nothing follows. */
export async function runDemoStage(): Promise<void> {
  try {
    await call('demo_stage');
  } catch {
    // no staging
  }
}
