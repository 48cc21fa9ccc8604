import { tr } from '../../shell/i18n';

// Texts shared by the manual window and its printable form, and the maker's credit.

/** The maker's name and web address: the one place they are written. */
export const MAKER = { name: 'kalvera.app', web: 'kalvera.app', url: 'https://kalvera.app' } as const;

export const makerCredit = (): string => tr(`Ein Programm von ${MAKER.name}`, `A program by ${MAKER.name}`);

export const MANUAL_TITLE = () => tr('Handbuch', 'Manual');

export const FOLDER_LINE = () => ({
  before: tr('Alles davon unter ', 'All of it is under '),
  after: '.',
});

/**
 * The folder that holds the program's files, from the configuration file's path: the path without its file
 * name when that ends in ".toml", and without a final "config" folder after that. Null while the path is unknown.
 */
export function filesFolder(configPath: string | null | undefined): string | null {
  if (!configPath) return null;
  const parts = configPath.split('/');
  if (parts.length > 1 && parts[parts.length - 1].toLowerCase().endsWith('.toml')) parts.pop();
  if (parts.length > 1 && parts[parts.length - 1] === 'config') parts.pop();
  const folder = parts.join('/');
  return folder === '' ? '/' : folder;
}
