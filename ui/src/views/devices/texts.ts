import { tr } from '../../shell/i18n';

export const RESET_TOOLTIP = (): string =>
  tr('Hebt Suche, Status, Kategorien und Spaltenfilter auf', 'Clears search, status, categories and column filters');
