import type { ReactNode } from 'react';
import { tr } from '../../shell/i18n';
import { REM } from './cardWidth';

// The recorded-devices table's columns: which of them the card's width shows, and their headers.

export interface Columns {
  category: boolean;
  firstSeen: boolean;
  connections: boolean;
  lastPort: boolean;
  identity: boolean;
}

interface TableHeader {
  key: string;
  label: ReactNode;
  className: string;
  style?: React.CSSProperties;
}

/** The header cells of the shown columns, left to right. */
export function tableHeaders(columns: Columns): TableHeader[] {
  const cell = 'py-1.5 pr-3 font-medium';
  const all: Array<TableHeader | false> = [
    { key: 'name', label: 'Name', className: cell, style: { width: '30%' } },
    columns.category && { key: 'category', label: tr('Kategorie', 'Category'), className: cell },
    { key: 'lastSeen', label: tr('Zuletzt gesehen', 'Last seen'), className: cell },
    columns.firstSeen && { key: 'firstSeen', label: tr('Zuerst gesehen', 'First seen'), className: cell },
    columns.connections && { key: 'connections', label: tr('Verbindungen', 'Connections'), className: cell },
    { key: 'connectedTime', label: tr('Σ Verweildauer', 'Σ Connected time'), className: cell },
    columns.lastPort && { key: 'lastPort', label: tr('Zuletzt an Port', 'Last port'), className: cell },
    columns.identity && { key: 'identity', label: tr('Identität', 'Identity'), className: cell },
    { key: 'actions', label: <span className="sr-only">{tr('Aktionen', 'Actions')}</span>, className: 'w-10 py-1.5' },
  ];
  return all.filter((header): header is TableHeader => header !== false);
}

export function columnsFor(width: number): Columns {
  return {
    category: width >= 48 * REM,
    firstSeen: width >= 64 * REM,
    connections: width >= 36 * REM,
    lastPort: width >= 42 * REM,
    identity: width >= 56 * REM,
  };
}
