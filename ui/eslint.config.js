// The page's house rules: TypeScript, the rules of hooks, and the layers of
// ARCHITECTURE.md (no import circle, no import from a higher layer, no two view
// folders that import each other), and a reason on every disable comment.
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import { importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import { configs as tsConfigs } from 'typescript-eslint';
import { localRules } from './scripts/eslint-local.mjs';

// The layers from the bottom up; each may import its own layer and the ones below it.
const LAYERS = [
  { name: 'shell', files: ['./src/shell'] },
  { name: 'ipc', files: ['./src/ipc'] },
  { name: 'stores', files: ['./src/stores'] },
  { name: 'widgets', files: ['./src/widgets'] },
  { name: 'views', files: ['./src/views'] },
  { name: 'chrome', files: ['./src/chrome'] },
  { name: 'app', files: ['./src/App.tsx', './src/main.tsx', './src/startup.ts', './src/demoStage.ts'] },
];

const layerZones = LAYERS.flatMap((layer, i) =>
  LAYERS.slice(i + 1).flatMap((higher) =>
    layer.files.map((target) => ({
      target,
      from: higher.files,
      message: `${layer.name} sits below ${higher.name} (ui/ARCHITECTURE.md): move the shared part down instead.`,
    })),
  ),
);

export default defineConfig(
  { ignores: ['dist/', 'node_modules/', 'public/'] },
  {
    // A disable comment that no longer silences anything fails, and each one says why.
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { local: localRules },
    rules: { 'local/disable-needs-reason': 'error' },
  },
  js.configs.recommended,
  { files: ['**/*.{ts,tsx}'], extends: [tsConfigs.recommended] },
  importX.flatConfigs.recommended,
  importX.flatConfigs.typescript,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    settings: {
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: './tsconfig.json' })],
    },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-cycle': 'error',
      'local/view-folder-cycle': 'error',
      'import-x/no-restricted-paths': ['error', { zones: layerZones }],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['vite.config.ts', 'tests/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    // The end-to-end tests and scripts run in Node; what they hand to the page runs in the browser.
    files: ['e2e/**/*.{js,mjs}', 'scripts/**/*.mjs', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: { 'no-unused-vars': ['error', { argsIgnorePattern: '^_' }] },
  },
);
