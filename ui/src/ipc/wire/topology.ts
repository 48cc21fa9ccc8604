// The physical topology as the backend builds it.

import type { PortKey } from '../../shell/types';

export interface ControllerNode {
  kind: 'controller';
  id: string;
  name: string;
  service: string;
  isXhci: boolean;
  deviceCount: number;
}

export interface HubNode {
  kind: 'hub';
  id: string;
  instanceId: string;
  hubKind: string;
  connectorCount: number;
  occupiedCount: number;
  deviceCount: number;
}

export interface ConnectorNode {
  kind: 'connector';
  id: string;
  portKey: PortKey;
  portNumbers: number[];
  isTypeC: boolean | null;
  isOccupied: boolean;
  companionDataAvailable: boolean;
}

export interface DeviceNode {
  kind: 'device';
  id: string;
  stableId: string;
  name: string;
  category: string;
  speed: string;
  problemCode: number | null;
}

export type TopoNode = ControllerNode | HubNode | ConnectorNode | DeviceNode;

export interface TopoEdge {
  id: string;
  source: string;
  target: string;
}

export interface PhysicalTopology {
  nodes: TopoNode[];
  edges: TopoEdge[];
  connectorsWithoutCompanionData: number;
}
