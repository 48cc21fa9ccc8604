// @ts-check
// Serves a built page like `kalvera --serve` does for the harness: prints the
// address with a launch token, then serves until it is stopped. Used only by the
// end-to-end harness while it drives the page with a stand-in backend.
import { randomBytes } from 'node:crypto';
import { preview } from 'vite';

const dist = process.argv[2];
const csp = process.argv[3];
const server = await preview({
    configFile: false,
    logLevel: 'silent',
    build: { outDir: dist },
    preview: { host: '127.0.0.1', port: 0, strictPort: false, headers: csp ? { 'Content-Security-Policy': csp } : {} },
});
const address = /** @type {import('node:net').AddressInfo} */ (server.httpServer.address());
console.log(`http://127.0.0.1:${address.port}/#token=${randomBytes(16).toString('hex')}`);
