// @vitest-environment happy-dom
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../../shell/i18n';
import { PdConsumerCard } from './PdDeclarationCards';

afterEach(() => setLanguage('de'));

const reported = (value: number) => ({ value, quality: 'reported' as const, source: 'bos_pd_consumer_port', note: null });

describe('PD consumer card', () => {
  it('shows each declared value in its unit, in order', () => {
    setLanguage('en');
    const html = renderToStaticMarkup(
      <PdConsumerCard
        consumer={{
          summary: '5–20 V, 60 W',
          facts: {
            minVoltageMv: reported(5000),
            maxVoltageMv: reported(20000),
            maxOperatingPowerMw: reported(60000),
            peakOperatingPowerMw: reported(65000),
            peakPowerTimeMs: reported(10),
          },
          operatesUnder: { usbPowerDelivery: true, batteryCharging: false, typeCCurrent: false },
        }}
      />,
    );
    const text = new DOMParser().parseFromString(html, 'text/html').body.textContent ?? '';
    const expected = [
      'Voltage window from',
      '5.0 V',
      'Voltage window to',
      '20.0 V',
      'Continuous load',
      '60.0 W',
      'Peak load',
      '65.0 W',
      'Peak load duration',
      '10 ms',
      'Operates under',
    ];
    let at = 0;
    for (const part of expected) {
      const found = text.indexOf(part, at);
      expect(found, `${part} after position ${at} in ${text}`).toBeGreaterThanOrEqual(0);
      at = found + part.length;
    }
  });
});
