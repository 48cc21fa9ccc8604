// The USB-C tab of the device details: the connector, what the device declares about Power
// Delivery, its alternate modes, and the negotiated contract Kalvera cannot read.
import { Info, Usb, Zap } from 'lucide-react';
import { tr } from '../../../shell/i18n';
import { Badge } from '../../../widgets/widgets';
import { AlternateModesCard } from './AlternateModesCard';
import { LivePdContract } from './LivePdContract';
import { PdCapabilityCard, PdConsumerCard, PdProviderCard } from './PdDeclarationCards';
import type { DeviceDetails } from '../../../shell/wire.gen';

export function UsbCTab({ details }: { details: DeviceDetails }) {
  const t = details.typeC;
  const connector = t.connector;
  const capability = t.pd.capability;
  const consumer = t.pd.consumer;
  const provider = t.pd.provider;
  const billboard = t.billboard;

  return (
    <div className="flex flex-col gap-3 text-xs">
      <div className="flex flex-wrap gap-1.5">
        {connector.isTypeC === true ? (
          <Badge toneClassName="border-usb-c/50 text-usb-c">
            <Usb size={11} aria-hidden="true" className="mr-1" />
            Connector: USB-C
          </Badge>
        ) : connector.isTypeC === false ? (
          <Badge>{tr('Connector: nicht USB-C', 'Connector: not USB-C')}</Badge>
        ) : (
          <Badge>{tr('Connector: nicht ermittelbar', 'Connector: not available')}</Badge>
        )}
        {connector.isUserConnectable === false && <Badge>{tr('interner Anschluss', 'internal port')}</Badge>}
        {capability?.supportsPowerDelivery && (
          <Badge toneClassName="border-power/60 text-power">
            <Zap size={11} aria-hidden="true" className="mr-1" />
            {tr('PD deklariert', 'PD declared')}
          </Badge>
        )}
      </div>
      {connector.companionPortPath && (
        <p className="text-text-secondary">
          {tr(
            'Derselbe physische Stecker trägt einen zweiten logischen Port:',
            'The same physical connector carries a second logical port:',
          )}{' '}
          <span className="font-mono text-text-primary">{connector.companionPortPath}</span>
        </p>
      )}
      {capability && <PdCapabilityCard capability={capability} />}
      {consumer && <PdConsumerCard consumer={consumer} />}
      {provider && <PdProviderCard provider={provider} />}
      {!capability && !consumer && !provider && (
        <div
          className="flex items-start gap-2 rounded-md border border-dashed border-border p-3 text-text-secondary"
          data-testid="no-pd"
        >
          <Info size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
          {tr(
            'Dieses Gerät deklariert keine Power-Delivery-Fähigkeiten in seinem BOS. Das heißt nicht, dass der Anschluss kein PD kann — nur, dass das Gerät dazu nichts sagt.',
            'This device declares no Power Delivery capabilities in its BOS. That does not mean the port cannot do PD — only that the device says nothing about it.',
          )}
        </div>
      )}
      {billboard && <AlternateModesCard billboard={billboard} />}
      <LivePdContract contract={t.pd.contract} />
    </div>
  );
}
