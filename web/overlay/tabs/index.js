// The validator's tabs in strip order, one record each: its id, its label, its hotkey, the
// function that draws it into the pane body, and its status rule. A status rule answers the
// tab's glyph from the state, or nothing to leave it as it is; a tab without one (heatsink,
// solder-jet) sets its glyph when its overlay is computed. Sign-off comes after the tabs
// its gates read.
import { sourceStatus, footprintStatus, pin1Status } from '../state.js';
import { canSignOff } from '../signoff/gates.js';
import { renderSourceTab } from './source.js';
import { renderMeasurementsTab } from './measurements.js';
import { renderFootprintTab } from './footprint.js';
import { renderPin1Tab } from './pin1.js';
import { renderSignoffTab } from './signoff.js';
import { renderHeatsinkTab } from './heatsink.js';
import { renderSolderjetTab } from './solderjet.js';

export const TABS = [
  { id: 'source', label: 'Source', key: '1', render: renderSourceTab, status: (st) => (st.spec ? sourceStatus(st.spec, st.specDerived) : undefined) },
  { id: 'measurements', label: 'Measurements', key: '2', render: renderMeasurementsTab, status: (st) => st.measurements?.status },
  { id: 'footprint', label: 'Footprint', key: '3', render: renderFootprintTab, status: (st) => (st.footprintSources ? footprintStatus(st.footprintSources) : undefined) },
  { id: 'pin1', label: 'Pin-1', key: '4', render: renderPin1Tab, status: pin1Status },
  { id: 'signoff', label: 'Sign-off', key: '5', render: renderSignoffTab, status: (st) => (canSignOff(st).ok ? '●' : '◐') },
  { id: 'heatsink', label: 'Heatsink', key: '6', render: renderHeatsinkTab, status: null },
  { id: 'solderjet', label: 'Solder-jet', key: '7', render: renderSolderjetTab, status: null },
];
