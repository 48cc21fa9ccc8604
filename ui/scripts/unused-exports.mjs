// Fails on every export of the page (src/) that no other file uses: a name that
// only its own file reads should not be exported, and one that nobody reads should
// not exist. Tests count as users. Run by `npm run lint` (and so `make lint-ui`).
//
//   node scripts/unused-exports.mjs [folder with tsconfig.json and src/]   (default: ui/)
//
// It reads the program as the type checker sees it (tsconfig.json): every name
// in every file is followed to the export it stands for, through imports,
// re-exports, `import * as`, `await import(...)` and `typeof import(...)`.
import { createRequire } from 'node:module';
import { dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The compiler is a CommonJS module without a default export for ESLint's import check.
const ts = createRequire(import.meta.url)('typescript');

const projectDir = resolve(process.argv[2] ?? resolve(dirname(fileURLToPath(import.meta.url)), '..'));

// Files (a folder: every file in it) whose exports are not checked, each with its reason.
const UNCHECKED = new Map([
    // The wire records mirror the program's declaration whole, used or not.
    ['src/shell/wire.gen.ts', 'generated from the wire declaration'],
    // Generated from the commands' declaration whole, used or not.
    ['src/ipc/commandMap.gen.ts', 'generated command table'],
]);

const unchecked = (rel) => [...UNCHECKED.keys()].some((p) => (p.endsWith('/') ? rel.startsWith(p) : rel === p));

const configPath = resolve(projectDir, 'tsconfig.json');
const config = ts.readConfigFile(configPath, ts.sys.readFile);
const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, projectDir);
const program = ts.createProgram({ rootNames: parsed.fileNames, options: parsed.options });
const checker = program.getTypeChecker();

const ownFiles = program.getSourceFiles().filter((f) => !f.isDeclarationFile && !f.fileName.includes('/node_modules/'));
const relOf = (fileName) => relative(projectDir, fileName).replaceAll('\\', '/');

/** Export key → the files that use it (its own file included). */
const users = new Map();
const keyOf = (fileName, name) => `${relOf(fileName)}\0${name}`;

/** The export keys a symbol stands for: itself and every export it is an alias of. */
function exportKeys(symbol) {
    const keys = [];
    const seen = new Set();
    let s = symbol;
    while (s && !seen.has(s)) {
        seen.add(s);
        const exported = checker.getExportSymbolOfSymbol(s);
        for (const d of exported.declarations ?? []) keys.push(keyOf(d.getSourceFile().fileName, exported.escapedName));
        if (!(s.flags & ts.SymbolFlags.Alias)) break;
        s = checker.getImmediateAliasedSymbol(s);
    }
    return keys;
}

function use(symbol, file) {
    if (!symbol) return;
    for (const key of exportKeys(symbol)) {
        let set = users.get(key);
        if (!set) users.set(key, (set = new Set()));
        set.add(file);
    }
}

/** Whether `id` names the declaration of its symbol (not a use of it). */
function declares(id) {
    const parent = id.parent;
    if (!parent) return false;
    if (ts.isExportSpecifier(parent)) {
        // `export { a }` exports a local name; `export { a } from './b'` uses b's a.
        return !parent.parent.parent.moduleSpecifier;
    }
    if (ts.isImportSpecifier(parent) || ts.isImportClause(parent) || ts.isNamespaceImport(parent)) return false;
    return (
        'name' in parent &&
        parent.name === id &&
        !ts.isPropertyAccessExpression(parent) &&
        !ts.isQualifiedName(parent) &&
        !ts.isBindingElement(parent) &&
        !ts.isShorthandPropertyAssignment(parent)
    );
}

// The files whose exports are checked, and every name an export goes by (its exported
// and its local name): only those identifiers need the type checker's answer.
const checked = ownFiles.filter((file) => {
    const rel = relOf(file.fileName);
    return rel.startsWith('src/') && !unchecked(rel) && !/\.test\.tsx?$/.test(rel);
});
const exportsOf = new Map();
const names = new Set();
for (const file of checked) {
    const moduleSymbol = checker.getSymbolAtLocation(file);
    // What `export * from` brings in belongs to the file that declares it.
    const own = moduleSymbol
        ? checker
              .getExportsOfModule(moduleSymbol)
              .filter((exp) => (exp.declarations ?? []).some((d) => d.getSourceFile() === file))
        : [];
    exportsOf.set(file, own);
    for (const exp of own) {
        names.add(exp.escapedName);
        for (const d of exp.declarations ?? []) if (d.name && ts.isIdentifier(d.name)) names.add(d.name.text);
    }
}

const linking = (node) =>
    ts.isImportSpecifier(node) || ts.isImportClause(node) || ts.isNamespaceImport(node) || ts.isExportSpecifier(node);

for (const file of ownFiles) {
    const visit = (node) => {
        if (ts.isIdentifier(node) && (names.has(node.text) || (node.parent && linking(node.parent))) && !declares(node)) {
            use(checker.getSymbolAtLocation(node), file.fileName);
        }
        if (ts.isShorthandPropertyAssignment(node) && names.has(node.name.text)) {
            use(checker.getShorthandAssignmentValueSymbol(node), file.fileName);
        }
        // `const { a } = await import('./x')`: a property of the module read by its name.
        if (ts.isBindingElement(node) && ts.isObjectBindingPattern(node.parent)) {
            const name = node.propertyName ?? node.name;
            if (ts.isIdentifier(name) && names.has(name.text)) {
                use(checker.getTypeAtLocation(node.parent).getProperty(name.text), file.fileName);
            }
        }
        ts.forEachChild(node, visit);
    };
    visit(file);
}

const findings = [];
for (const file of checked) {
    const inFile = [];
    for (const exp of exportsOf.get(file)) {
        const by = users.get(keyOf(file.fileName, exp.escapedName)) ?? new Set();
        if ([...by].some((f) => f !== file.fileName)) continue;
        const decl = exp.declarations.find((d) => d.getSourceFile() === file);
        const { line } = file.getLineAndCharacterOfPosition(decl.getStart());
        const reexport = ts.isExportSpecifier(decl) && decl.parent.parent.moduleSpecifier;
        const what = reexport
            ? 'is passed on but no file takes it from here (drop it from the re-export)'
            : by.has(file.fileName)
              ? 'is exported but only its own file uses it (drop `export`)'
              : 'is exported but used nowhere (delete it)';
        inFile.push({ line, text: `${relOf(file.fileName)}:${line + 1}: '${exp.escapedName}' ${what}` });
    }
    findings.push(...inFile.sort((a, b) => a.line - b.line).map((f) => f.text));
}

if (findings.length > 0) {
    for (const f of findings) console.error(f);
    console.error(`${findings.length} unused export${findings.length === 1 ? '' : 's'}`);
    process.exitCode = 1;
}
