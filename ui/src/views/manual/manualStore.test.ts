import { beforeEach, describe, expect, it } from 'vitest';
import { resetManualStoreForTests, useManualStore } from './manualStore';

const state = () => useManualStore.getState();
const seen = () => ({ isOpen: state().isOpen, page: state().page });

describe('manual store', () => {
  beforeEach(resetManualStoreForTests);

  it('starts closed on the first page', () => {
    expect(seen()).toEqual({ isOpen: false, page: 'start' });
  });

  it('opens without a page where it was last, and closing keeps the page', () => {
    state().open('power');
    state().setPage('keys');
    state().close();
    expect(seen()).toEqual({ isOpen: false, page: 'keys' });
    state().open();
    expect(seen()).toEqual({ isOpen: true, page: 'keys' });
    state().open('start');
    expect(seen()).toEqual({ isOpen: true, page: 'start' });
  });

  it('toggles: closes when open whatever the page asked, otherwise opens like open', () => {
    state().toggle('power');
    expect(seen()).toEqual({ isOpen: true, page: 'power' });
    state().toggle('devices');
    expect(seen()).toEqual({ isOpen: false, page: 'power' });
    state().toggle();
    expect(seen()).toEqual({ isOpen: true, page: 'power' });
  });
});
