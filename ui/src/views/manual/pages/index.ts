import type { ManualPage } from '../pageTypes';
import { aboutPage, filesPage, rightsPage } from './basics';
import { keysPage } from './keys';
import { qualityPage } from './quality';
import { startPage } from './start';
import { devicesPage } from './views/devices';
import { diagnosticsPage } from './views/diagnostics';
import { eventsPage } from './views/events';
import { historyPage } from './views/history';
import { overviewPage } from './views/overview';
import { powerPage } from './views/power';
import { settingsPage } from './views/settings';
import { topologyPage } from './views/topology';
import { trafficPage } from './views/traffic';

// The pages in navigation order (MANUAL_PAGE_IDS), built in the page language.
export const MANUAL_PAGES = (): ManualPage[] => [
  startPage(),
  overviewPage(),
  devicesPage(),
  topologyPage(),
  powerPage(),
  trafficPage(),
  historyPage(),
  eventsPage(),
  diagnosticsPage(),
  settingsPage(),
  qualityPage(),
  rightsPage(),
  aboutPage(),
  filesPage(),
  keysPage(),
];
