import type { DataQuality } from '../../shell/types';
import { QUALITY_LEGEND } from '../../widgets/quality';

/** The explanation of each data-quality marker in the manual's quality block. */
export const QUALITY_EXPLANATIONS = (): Record<DataQuality, string> => QUALITY_LEGEND();
