// The validator's tabs in strip order, one record each: its id, its label, its hotkey, the
// function that draws it into the pane body, and its status. The gate tabs' glyphs are the
// server's gates (checks.js sets them as its answers arrive), so those tabs have none here;
// Measurements shows the server's measurement, and Sign-off follows the glyphs before it.
import { canSignOff } from '../signoff/gates.js';
import { renderSourceTab } from './source.js';
import { renderMeasurementsTab } from './measurements.js';
import { renderFootprintTab } from './footprint.js';
import { renderPin1Tab } from './pin1.js';
import { renderSignoffTab } from './signoff.js';
import { renderHeatsinkTab } from './heatsink.js';
import { renderSolderjetTab } from './solderjet.js';

export const TABS = [
  { id: 'source', label: 'Source', key: '1', render: renderSourceTab, status: null },
  { id: 'measurements', label: 'Measurements', key: '2', render: renderMeasurementsTab, status: (st) => st.measurements?.status },
  { id: 'footprint', label: 'Footprint', key: '3', render: renderFootprintTab, status: null },
  { id: 'pin1', label: 'Pin-1', key: '4', render: renderPin1Tab, status: null },
  { id: 'signoff', label: 'Sign-off', key: '5', render: renderSignoffTab, status: (st) => (canSignOff(st).ok ? '●' : '◐') },
  { id: 'heatsink', label: 'Heatsink', key: '6', render: renderHeatsinkTab, status: null },
  { id: 'solderjet', label: 'Solder-jet', key: '7', render: renderSolderjetTab, status: null },
];
