import { useLayoutEffect, useMemo, useRef, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Check, Copy } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { qualifiedText } from '../../../widgets/quality';
import { Badge, Button } from '../../../widgets/widgets';
import { useDetailsStore } from './detailsStore';
import {
  BYTES_PER_ROW,
  asciiChar,
  bcdVersionText,
  bosCapabilityLines,
  bosCapabilityName,
  classTripleText,
  descriptorErrorOffset,
  descriptorErrorText,
  descriptorTypeName,
  hex2,
  hexDumpText,
  hexN,
  hexSourceLabel,
  hexSources,
  inSpan,
  sameSource,
  sourceBytes,
  spanLabel,
} from './format';
import { CollapsibleSection, copyText, useCopiedState } from './parts';
import type { HexSource } from './types';
import { cx } from '../../../widgets/cx';
import type { ConfigurationView, DeviceDetails, RawDescriptor, Span } from '../../../shell/wire.gen';

const bytesText = (n: number) => tr(`${n} Byte`, `${n} bytes`);

function DescriptorRow({
  depth,
  label,
  detail,
  span,
  source,
  badges,
}: {
  depth: number;
  label: string;
  detail: string;
  span: Span;
  source: HexSource;
  badges?: ReactNode;
}) {
  const highlight = useDetailsStore((s) => s.highlight);
  const hexSource = useDetailsStore((s) => s.hexSource);
  const pressed =
    highlight !== null && highlight.start === span.start && highlight.len === span.len && sameSource(hexSource, source);
  return (
    <button
      type="button"
      aria-pressed={pressed}
      data-descriptor-row={label}
      title={tr('Markiert die zugehörigen Bytes im Hexdump', 'Highlights the matching bytes in the hex dump')}
      onClick={() => useDetailsStore.getState().highlightSpan(pressed ? null : span, source)}
      style={{ paddingLeft: 8 + 14 * depth }}
      className={cx(
        'flex w-full items-start gap-2 py-1 pr-2 text-left text-xs',
        pressed ? 'bg-primary/15' : 'hover:bg-surface-elevated',
      )}
    >
      <span className="shrink-0 font-medium text-text-primary">{label}</span>
      <span className="min-w-0 flex-1 text-text-secondary [overflow-wrap:anywhere]">{detail}</span>
      {badges}
      <span className="shrink-0 font-mono text-[10px] text-muted">{spanLabel(span)}</span>
    </button>
  );
}

function ExtraRow({ extra, depth, source }: { extra: RawDescriptor; depth: number; source: HexSource }) {
  return (
    <DescriptorRow
      depth={depth}
      label={descriptorTypeName(extra.descriptorType)}
      detail={bytesText(extra.bytes.length)}
      span={extra.span}
      source={source}
    />
  );
}

function ConfigurationSection({ view }: { view: ConfigurationView }) {
  const source: HexSource = { kind: 'configuration', index: view.index };
  const tree = view.tree;
  if (tree === null) {
    return (
      <CollapsibleSection
        title={tr(`Konfiguration ${view.index}`, `Configuration ${view.index}`)}
        badges={<Badge toneClassName="border-error/60 text-error">{tr('nicht lesbar', 'not readable')}</Badge>}
      >
        <p className="px-2 py-1 text-xs text-error">
          {view.error ??
            tr('Der Konfigurationsdeskriptor konnte nicht gelesen werden.', 'The configuration descriptor could not be read.')}
        </p>
        <p className="px-2 pb-1 text-xs text-text-secondary">
          {tr('Die Rohbytes stehen im Hex-Tab weiterhin bereit.', 'The raw bytes are still available in the Hex tab.')}
        </p>
      </CollapsibleSection>
    );
  }
  const ma = qualifiedText(view.maxPowerMa, (n: number) => `${n} mA`);
  const powered = tree.isSelfPowered ? 'self-powered' : 'bus-powered';
  const detail = tr(
    `${tree.bNumInterfaces} Interfaces · ${powered}${tree.supportsRemoteWakeup ? ' · Remote Wakeup' : ''} · bMaxPower ${tree.bMaxPowerRaw} (${ma})`,
    `${tree.bNumInterfaces} interfaces · ${powered}${tree.supportsRemoteWakeup ? ' · remote wakeup' : ''} · bMaxPower ${tree.bMaxPowerRaw} (${ma})`,
  );
  const offset = tree.stoppedAt ? descriptorErrorOffset(tree.stoppedAt) : null;
  return (
    <CollapsibleSection
      title={tr(`Konfiguration ${tree.bConfigurationValue}`, `Configuration ${tree.bConfigurationValue}`)}
      badges={
        <>
          {view.isActive && <Badge variant="status">{tr('aktiv', 'active')}</Badge>}
          {tree.truncated && <Badge toneClassName="border-warning/60 text-warning">{tr('gekürzt', 'truncated')}</Badge>}
        </>
      }
    >
      <DescriptorRow depth={0} label="Configuration" detail={detail} span={{ start: 0, len: 9 }} source={source} />
      {tree.associations.map((a, i) => (
        <DescriptorRow
          key={`iad-${i}`}
          depth={1}
          label="Interface Association"
          detail={`Interfaces ${a.bFirstInterface}–${a.bFirstInterface + a.bInterfaceCount - 1} · ${classTripleText(a.bFunctionClass, a.bFunctionSubClass, a.bFunctionProtocol)}`}
          span={a.span}
          source={source}
        />
      ))}
      {tree.interfaces.map((group) => (
        <div key={`if-${group.bInterfaceNumber}`}>
          <div className="px-2 pt-2 pb-0.5 text-[10px] font-semibold tracking-wide text-muted uppercase">
            Interface {group.bInterfaceNumber}
            {group.alternates.length > 1
              ? tr(` · ${group.alternates.length} Alternates`, ` · ${group.alternates.length} alternates`)
              : ''}
          </div>
          {group.alternates.map((alt) => (
            <div key={`alt-${alt.bAlternateSetting}`}>
              <DescriptorRow
                depth={1}
                label={`Alt ${alt.bAlternateSetting}`}
                detail={classTripleText(alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol)}
                span={alt.span}
                source={source}
                badges={alt.endpoints.length === 0 ? <Badge>{tr('ohne Endpoint', 'no endpoint')}</Badge> : undefined}
              />
              {alt.extra.map((x, k) => (
                <ExtraRow key={`x-${k}`} extra={x} depth={2} source={source} />
              ))}
              {alt.endpoints.map((ep, k) => (
                <div key={`ep-${k}`}>
                  <DescriptorRow
                    depth={2}
                    label={`EP 0x${hex2(ep.bEndpointAddress)}`}
                    detail={tr(
                      `${ep.direction === 'in' ? 'IN' : 'OUT'} · ${ep.transferType} · ${ep.maxPacketSize} Byte · bInterval ${ep.bInterval}`,
                      `${ep.direction === 'in' ? 'IN' : 'OUT'} · ${ep.transferType} · ${ep.maxPacketSize} bytes · bInterval ${ep.bInterval}`,
                    )}
                    span={ep.span}
                    source={source}
                    badges={
                      <>
                        {ep.additionalTransactions > 0 && (
                          <Badge>
                            {tr(
                              `${ep.additionalTransactions + 1}× pro Mikroframe`,
                              `${ep.additionalTransactions + 1}× per microframe`,
                            )}
                          </Badge>
                        )}
                        {ep.companion && <Badge variant="speed">Burst {ep.companion.bMaxBurst + 1}</Badge>}
                      </>
                    }
                  />
                  {ep.companion && (
                    <DescriptorRow
                      depth={3}
                      label="SS Companion"
                      detail={tr(
                        `bMaxBurst ${ep.companion.bMaxBurst} · ${ep.companion.wBytesPerInterval} Byte/Intervall`,
                        `bMaxBurst ${ep.companion.bMaxBurst} · ${ep.companion.wBytesPerInterval} bytes/interval`,
                      )}
                      span={ep.companion.span}
                      source={source}
                    />
                  )}
                </div>
              ))}
            </div>
          ))}
        </div>
      ))}
      {tree.extra.length > 0 && (
        <>
          <div className="px-2 pt-2 pb-0.5 text-[10px] font-semibold tracking-wide text-muted uppercase">
            {tr('Nicht zugeordnet', 'Unassigned')}
          </div>
          {tree.extra.map((x, k) => (
            <ExtraRow key={`u-${k}`} extra={x} depth={1} source={source} />
          ))}
        </>
      )}
      {tree.stoppedAt && (
        <p className="px-2 py-1 text-xs text-warning" role="note">
          {descriptorErrorText(tree.stoppedAt)}{' '}
          {tr('Alles davor ist vollständig gelesen.', 'Everything before it was read completely.')}
          {offset !== null && (
            <>
              {' '}
              <button
                type="button"
                className="text-primary underline"
                title={tr('Markiert das Byte, an dem das Lesen abgebrochen ist', 'Highlights the byte at which reading stopped')}
                onClick={() => useDetailsStore.getState().highlightSpan({ start: offset, len: 1 }, source)}
              >
                {tr('Stelle zeigen', 'Show position')}
              </button>
            </>
          )}
        </p>
      )}
    </CollapsibleSection>
  );
}

export function DescriptorsTab({ details }: { details: DeviceDetails }) {
  const d = details.descriptors;
  const dev = d.device;
  const source: HexSource = { kind: 'device' };
  const rows: Array<[string, string, number, number]> = dev
    ? [
        ['bcdUSB', bcdVersionText(dev.bcdUsb), 2, 2],
        [tr('Klasse', 'Class'), classTripleText(dev.bDeviceClass, dev.bDeviceSubClass, dev.bDeviceProtocol), 4, 3],
        ['bMaxPacketSize0', bytesText(dev.bMaxPacketSize0), 7, 1],
        ['idVendor', `0x${hexN(dev.idVendor, 4)}`, 8, 2],
        ['idProduct', `0x${hexN(dev.idProduct, 4)}`, 10, 2],
        ['bcdDevice', bcdVersionText(dev.bcdDevice), 12, 2],
        ['iManufacturer', `String ${dev.iManufacturer}`, 14, 1],
        ['iProduct', `String ${dev.iProduct}`, 15, 1],
        ['iSerialNumber', `String ${dev.iSerialNumber}`, 16, 1],
        ['bNumConfigurations', String(dev.bNumConfigurations), 17, 1],
      ]
    : [];
  const missing = d.declaredConfigurationCount - d.configurations.length;
  return (
    <div className="flex flex-col gap-3">
      {dev ? (
        <CollapsibleSection title={tr('Gerätedeskriptor', 'Device descriptor')}>
          {rows.map(([label, detail, start, len]) => (
            <DescriptorRow key={label} depth={1} label={label} detail={detail} span={{ start, len }} source={source} />
          ))}
        </CollapsibleSection>
      ) : (
        <p className="text-xs text-error">
          {d.deviceError ??
            tr(
              'Der Gerätedeskriptor konnte nicht gelesen werden. Die Rohbytes stehen im Hex-Tab.',
              'The device descriptor could not be read. The raw bytes are in the Hex tab.',
            )}
        </p>
      )}
      {d.configurations.map((view) => (
        <ConfigurationSection key={view.index} view={view} />
      ))}
      {d.configurations.length === 0 && (
        <p className="rounded-md border border-dashed border-border p-3 text-xs text-text-secondary">
          {tr(
            'Konfigurationsdeskriptor nicht lesbar. Der Gerätedeskriptor ist unabhängig davon verfügbar.',
            'Configuration descriptor not readable. The device descriptor is available independently of it.',
          )}
        </p>
      )}
      {missing > 0 && (
        <p className="text-xs text-warning">
          {tr(
            `Konfiguration ${d.configurations.length} von ${d.declaredConfigurationCount} gelesen — ${missing} weitere antwortete nicht.`,
            `Configuration ${d.configurations.length} of ${d.declaredConfigurationCount} read — ${missing} more did not respond.`,
          )}
        </p>
      )}
    </div>
  );
}

export function BosTab({ details }: { details: DeviceDetails }) {
  const d = details.descriptors;
  if (d.bos === null) {
    return (
      <p className="rounded-md border border-dashed border-border p-3 text-xs text-text-secondary">
        {d.bosError ??
          (d.bosExpected
            ? tr(
                'Das Gerät müsste laut bcdUSB einen BOS-Deskriptor haben, gab ihn aber nicht heraus.',
                'According to bcdUSB the device should have a BOS descriptor but did not return one.',
              )
            : tr('Kein BOS-Deskriptor (USB-2.0-Gerät).', 'No BOS descriptor (USB 2.0 device).'))}
      </p>
    );
  }
  const bos = d.bos;
  return (
    <div className="flex flex-col gap-2">
      <p className="text-xs text-text-secondary">
        {tr(
          `${bos.capabilities.length} von ${bos.declaredCapabilityCount} angekündigten Capabilities`,
          `${bos.capabilities.length} of ${bos.declaredCapabilityCount} advertised capabilities`,
        )}
        {bos.truncated ? tr(' · Blob gekürzt', ' · blob truncated') : ''}
      </p>
      {bos.capabilities.map((c, i) => {
        const lines = bosCapabilityLines(c);
        const mono = c.type === 'containerId' || c.type === 'billboardAltMode';
        return (
          <button
            key={i}
            type="button"
            data-bos-card={c.type}
            title={tr('Springt zu den Rohbytes dieser Capability', 'Jumps to the raw bytes of this capability')}
            onClick={() => {
              const store = useDetailsStore.getState();
              store.setHexSource({ kind: 'bos' });
              store.highlightSpan(c.span, { kind: 'bos' });
            }}
            className="flex flex-col gap-0.5 rounded-md border border-border p-2 text-left text-xs hover:border-border-strong"
          >
            <span className="flex items-center justify-between gap-2">
              <span className="font-medium text-text-primary">{bosCapabilityName(c)}</span>
              <span className="font-mono text-[10px] text-muted">{spanLabel(c.span)}</span>
            </span>
            {lines.map((line, k) => (
              <span key={k} className={cx('text-text-secondary', mono && 'font-mono')}>
                {line}
              </span>
            ))}
          </button>
        );
      })}
    </div>
  );
}

export function HexTab({ details }: { details: DeviceDetails }) {
  const hexSource = useDetailsStore((s) => s.hexSource);
  const highlight = useDetailsStore((s) => s.highlight);
  const sources = useMemo(() => hexSources(details), [details]);
  const bytes = useMemo(() => sourceBytes(details, hexSource), [details, hexSource]);
  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap gap-1">
        {sources.map((s, i) => {
          const on = sameSource(s, hexSource);
          return (
            <button
              key={i}
              type="button"
              aria-pressed={on}
              title={tr(
                'Wählt, welcher Deskriptor unten als Rohbytes steht',
                'Selects which descriptor is shown below as raw bytes',
              )}
              onClick={() => useDetailsStore.getState().setHexSource(s)}
              className={cx(
                'rounded-sm border px-2 py-0.5 text-[11px]',
                on ? 'border-primary text-primary' : 'border-border text-text-secondary hover:border-border-strong',
              )}
            >
              {hexSourceLabel(s)}
            </button>
          );
        })}
      </div>
      <HexDumpView bytes={bytes} highlight={highlight} label={hexSourceLabel(hexSource)} />
    </div>
  );
}

const HEX_ROW_HEIGHT = 20;
const HEX_DUMP_MAX_HEIGHT = 420;

function HexDumpView({ bytes, highlight, label }: { bytes: number[]; highlight: Span | null; label: string }) {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [copied, report] = useCopiedState();
  const rowCount = Math.ceil(bytes.length / BYTES_PER_ROW);
  const rows = useMemo(() => {
    const out: Array<{ offset: number; bytes: number[] }> = [];
    for (let at = 0; at < bytes.length; at += BYTES_PER_ROW) out.push({ offset: at, bytes: bytes.slice(at, at + BYTES_PER_ROW) });
    return out;
  }, [bytes]);
  const centredOffset = (el: HTMLElement | null): number | null => {
    if (highlight === null || highlight.start >= bytes.length) return null;
    const row = Math.floor(highlight.start / BYTES_PER_ROW);
    const height = el?.clientHeight || Math.min(HEX_DUMP_MAX_HEIGHT, rowCount * HEX_ROW_HEIGHT);
    return Math.max(0, row * HEX_ROW_HEIGHT + HEX_ROW_HEIGHT / 2 - height / 2);
  };
  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => HEX_ROW_HEIGHT,
    overscan: 8,
    initialOffset: () => centredOffset(scrollRef.current) ?? 0,
  });

  // The row holding the first marked byte is scrolled into the middle of the dump.
  useLayoutEffect(() => {
    const offset = centredOffset(scrollRef.current);
    if (offset !== null) virtualizer.scrollToOffset(offset);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scrolls when the marked bytes change, not on every new closure
  }, [highlight, bytes]);

  if (bytes.length === 0) {
    return (
      <p className="rounded-md border border-dashed border-border p-3 text-xs text-text-secondary">
        {tr(`Für ${label} liegen keine Rohbytes vor.`, `No raw bytes available for ${label}.`)}
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-1" data-testid="hex-dump">
      <div className="flex items-center justify-between gap-2 text-xs">
        <span>
          {tr(`${label} · ${bytes.length} Byte`, `${label} · ${bytes.length} bytes`)}
          {highlight !== null && (
            <span className="ml-2 text-primary" data-testid="hex-marked">
              {tr(
                `Byte ${highlight.start}–${highlight.start + highlight.len - 1} markiert`,
                `Byte ${highlight.start}–${highlight.start + highlight.len - 1} highlighted`,
              )}
            </span>
          )}
        </span>
        <Button
          size="sm"
          variant="ghost"
          title={tr('Legt den Hexdump als Text in die Zwischenablage', 'Copies the hex dump as text to the clipboard')}
          onClick={() =>
            void copyText(hexDumpText(bytes)).then((ok) => {
              if (ok) report(true);
            })
          }
        >
          {copied === 'copied' ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          {copied === 'copied' ? tr('Kopiert', 'Copied') : tr('Kopieren', 'Copy')}
        </Button>
      </div>
      {/* The dump spans the pane's full width and uses the dense 10 px face: so a row of 16
          bytes with its offset and characters fits the 460 px pane, vertical scroll bar included. */}
      <div ref={scrollRef} className="-mx-3 max-h-[420px] overflow-auto border-y border-border bg-bg" data-testid="hex-scroll">
        <div
          className="font-mono text-[10px]"
          style={{ height: virtualizer.getTotalSize(), position: 'relative', width: 'calc(67ch + 36px)' }}
        >
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            if (!row) return null;
            return (
              <div
                key={item.key}
                data-hex-row={row.offset}
                className="absolute left-0 flex gap-3 px-1.5 font-mono text-[10px] whitespace-nowrap"
                style={{ height: HEX_ROW_HEIGHT, lineHeight: `${HEX_ROW_HEIGHT}px`, transform: `translateY(${item.start}px)` }}
              >
                <span className="text-muted select-none">{hexN(row.offset, 4)}</span>
                <span>
                  {row.bytes.map((b, k) => {
                    const on = inSpan(highlight, row.offset + k);
                    return (
                      <span key={k}>
                        {k > 0 && ' '}
                        <span
                          className={on ? 'bg-primary/25 text-text-primary' : 'text-text-secondary'}
                          data-marked={on ? '' : undefined}
                        >
                          {hex2(b)}
                        </span>
                      </span>
                    );
                  })}
                </span>
                <span>
                  {row.bytes.map((b, k) => (
                    <span key={k} className={inSpan(highlight, row.offset + k) ? 'text-text-primary' : 'text-muted'}>
                      {asciiChar(b)}
                    </span>
                  ))}
                </span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
