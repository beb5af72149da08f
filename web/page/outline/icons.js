// Small monochrome badge drawings (16-unit grid, filled).
export const BADGE_ICONS = {
  pin1: '<svg viewBox="0 0 16 16"><path d="M8 1.2l2 4.3 4.7.5-3.5 3.2 1 4.6L8 11.4l-4.2 2.4 1-4.6L1.3 6l4.7-.5z"/></svg>',
  synth: '<svg viewBox="0 0 16 16"><path d="M7 1l1.3 4.2L12.5 6.5 8.3 7.8 7 12 5.7 7.8 1.5 6.5l4.2-1.3zM12.5 9.5l.7 2 2 .7-2 .7-.7 2-.7-2-2-.7 2-.7z"/></svg>',
  locked: '<svg viewBox="0 0 16 16"><path d="M4.5 7V5a3.5 3.5 0 017 0v2h.5a1 1 0 011 1v6a1 1 0 01-1 1H4a1 1 0 01-1-1V8a1 1 0 011-1zm1.6 0h3.8V5a1.9 1.9 0 00-3.8 0z"/></svg>',
  redet: '<svg viewBox="0 0 16 16"><path d="M8 2.5a5.5 5.5 0 015.2 3.7H15l-2.6 3-2.6-3h1.7A3.8 3.8 0 004.5 5.6L3.3 4.4A5.5 5.5 0 018 2.5zM3.6 6.8l2.6 3H4.5a3.8 3.8 0 006.9 1.6l1.2 1.2A5.5 5.5 0 012.8 9.8H1z"/></svg>',
};
