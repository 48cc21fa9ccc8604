// The physical topology as the backend builds it.

export type {
  ConnectorNode,
  ControllerNode,
  DeviceNode,
  HubNode,
  PhysicalTopology,
  TopoEdge,
  TopoNode,
} from '../../shell/wire.gen';
