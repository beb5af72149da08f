// The pane's stylesheet, injected once. It follows the Outline's look; backgrounds are flat
// translucent fills without backdrop blur, which keeps software WebGL's GPU thread free.
const CSS = `
#cs-pane{position:absolute;top:170px;right:10px;width:360px;min-height:280px;max-height:calc(100vh - 240px);z-index:50;
  display:flex;flex-direction:column;background:rgba(20,24,30,0.78);border:1px solid rgba(255,255,255,0.14);border-radius:8px;
  color:var(--text,#e6e8eb);font-size:12px;text-shadow:0 1px 1px rgba(0,0,0,0.5);box-shadow:0 6px 24px rgba(0,0,0,0.35);}
#cs-pane.collapsed{display:none;}
#cs-pane.dragging{opacity:0.92;}
#cs-pane .cs-tabs{display:flex;flex-wrap:wrap;gap:2px;padding:6px 6px 4px;border-bottom:1px solid rgba(255,255,255,0.10);cursor:move;user-select:none;}
#cs-pane .cs-tab{display:flex;align-items:center;gap:4px;padding:4px 6px;border:1px solid transparent;border-radius:5px;background:none;
  color:var(--text-dim,#9aa0a8);font-size:11px;cursor:pointer;}
#cs-pane .cs-tab:hover{color:var(--text,#e6e8eb);background:rgba(255,255,255,0.05);}
#cs-pane .cs-tab.active{color:var(--text,#e6e8eb);border-color:rgba(255,255,255,0.18);background:var(--accent-soft,rgba(0,184,177,0.14));}
#cs-pane .cs-collapse{margin-left:auto;background:none;border:none;color:var(--text-dim,#9aa0a8);cursor:pointer;font-size:12px;padding:4px 6px;}
#cs-pane .cs-body{overflow-y:auto;padding:8px 10px 12px;flex:1;}
#cs-pane .cs-body::-webkit-scrollbar{width:6px;}
#cs-pane .cs-body::-webkit-scrollbar-thumb{background:rgba(255,255,255,0.18);border-radius:3px;}
#cs-expander{position:absolute;right:0;top:calc(50% - 32px);width:22px;height:64px;z-index:51;display:none;border:1px solid rgba(255,255,255,0.14);
  border-right:none;border-radius:6px 0 0 6px;background:rgba(20,24,30,0.78);color:var(--text,#e6e8eb);cursor:pointer;}
body.cs-collapsed #cs-expander{display:block;}
#cs-pane .pill{display:inline-block;min-width:10px;text-align:center;font-size:11px;line-height:1;border:none;background:none;padding:0;}
#cs-pane .pill.ok{color:#1de9b6;}#cs-pane .pill.partial{color:#ffb74d;}#cs-pane .pill.pending{color:rgba(176,190,197,0.55);}
#cs-pane .pill.fail{color:#ff7043;}#cs-pane .pill.na{color:rgba(176,190,197,0.40);}
.cs-section{margin:0 0 12px;}
.cs-section-title{display:flex;align-items:center;justify-content:space-between;text-transform:uppercase;letter-spacing:0.06em;
  font-size:10.5px;color:var(--text-dim,#9aa0a8);margin:0 0 6px;padding-bottom:3px;border-bottom:1px solid rgba(255,255,255,0.10);}
.cs-row{display:flex;gap:8px;align-items:baseline;padding:2px 0;}
.cs-row .label{flex:0 0 90px;color:var(--text-dim,#9aa0a8);}
.cs-row .value{flex:1;min-width:0;overflow-wrap:anywhere;}
.cs-row .value.mono,.mono{font-family:ui-monospace,SFMono-Regular,Menlo,monospace;}
.cs-row .value.dim,.dim{color:var(--text-dim,#9aa0a8);}
.cs-actions{display:flex;flex-wrap:wrap;gap:6px;margin-top:6px;}
.cs-btn{height:30px;padding:0 10px;display:inline-flex;align-items:center;gap:6px;border-radius:5px;font-size:12px;cursor:pointer;
  border:1px solid rgba(255,255,255,0.18);background:rgba(255,255,255,0.04);color:var(--text,#e6e8eb);}
.cs-btn:disabled{opacity:0.55;cursor:default;}
.cs-btn-primary{background:var(--accent-soft,rgba(0,184,177,0.14));border-color:var(--accent,#00b8b1);}
.cs-btn-secondary{background:none;}
.cs-ic{width:16px;height:16px;}
.cs-reveal-icon{width:22px;height:22px;padding:0;display:inline-flex;align-items:center;justify-content:center;border:none;background:none;
  color:var(--text-dim,#9aa0a8);cursor:pointer;flex:0 0 22px;}
.cs-reveal-icon .cs-ic{width:14px;height:14px;}
.cs-empty{font-style:italic;color:var(--text-dim,#9aa0a8);}
.cs-amber{color:#ffb74d;}
.cs-derived{color:#ffb74d;font-size:10.5px;margin-left:6px;}
.cs-error{color:#ffccbc;background:rgba(255,112,67,0.12);border-left:3px solid #ff7043;padding:4px 6px;margin-top:6px;}
.cs-meas-status{border-left:3px solid;padding:6px 8px;border-radius:3px;line-height:1.45;}
.cs-meas-status.pill-ok{background:rgba(29,233,182,0.10);border-color:#1de9b6;color:#b9f6e2;}
.cs-meas-status.pill-partial{background:rgba(255,183,77,0.10);border-color:#ffb74d;color:#ffe0b2;}
.cs-meas-status.pill-fail{background:rgba(255,112,67,0.12);border-color:#ff7043;color:#ffccbc;}
.cs-tbl{width:100%;border-collapse:collapse;font-size:11px;}
.cs-tbl th,.cs-tbl td{padding:3px 4px;border-bottom:1px solid rgba(255,255,255,0.06);text-align:left;vertical-align:top;}
.cs-tbl th{color:var(--text-dim,#9aa0a8);font-weight:normal;}
.cs-tbl .num{text-align:right;font-family:ui-monospace,SFMono-Regular,Menlo,monospace;}
.cs-tbl tr.is-winner td:first-child{border-left:3px solid var(--accent,#00b8b1);}
.cs-tbl tr.is-ok .num{color:#1de9b6;}
.cs-clickable{cursor:pointer;}.cs-clickable:hover{background:rgba(255,255,255,0.05);}
.cs-spec-input{background:rgba(0,0,0,0.25);color:var(--text,#e6e8eb);border:1px solid rgba(255,255,255,0.18);border-radius:4px;padding:3px 5px;font-size:12px;}
.cs-body-dim{width:60px;}
.cs-edit-spec{background:none;border:1px solid rgba(255,255,255,0.18);border-radius:4px;color:var(--text-dim,#9aa0a8);font-size:10.5px;
  cursor:pointer;padding:1px 6px;text-transform:none;letter-spacing:0;}
.cs-src-swatch{display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:6px;vertical-align:middle;}
.cs-banner{border-left:3px solid;padding:6px 8px;border-radius:3px;line-height:1.45;margin:0 0 8px;}
.cs-banner.ok{background:rgba(29,233,182,0.10);border-color:#1de9b6;color:#b9f6e2;}
.cs-banner.partial{background:rgba(255,183,77,0.10);border-color:#ffb74d;color:#ffe0b2;}
.cs-banner.fail{background:rgba(255,112,67,0.12);border-color:#ff7043;color:#ffccbc;}
.cs-btn[aria-disabled="true"],.cs-btn.cs-blocked{opacity:0.5;cursor:not-allowed;}
.cs-reveal-ok{color:#1de9b6;}
#cs-pin1-arm-banner{position:fixed;top:48px;left:50%;transform:translateX(-50%);background:rgba(0,184,177,0.92);color:#0a0c10;font-size:12px;
  font-weight:500;padding:6px 12px;border-radius:5px;pointer-events:none;z-index:99998;}
#cs-signoff-hud{position:absolute;bottom:10px;right:10px;width:280px;z-index:56;background:rgba(20,24,30,0.78);border:1px solid rgba(255,255,255,0.14);
  border-radius:8px;color:var(--text,#e6e8eb);font-size:11px;box-shadow:0 6px 24px rgba(0,0,0,0.35);}
#cs-signoff-hud.collapsed{width:auto;}#cs-signoff-hud.collapsed .cs-so-body,#cs-signoff-hud.collapsed .cs-so-foot{display:none;}
#cs-signoff-hud.dragging{opacity:0.92;}
#cs-signoff-hud .cs-so-head{display:flex;align-items:center;gap:8px;padding:6px 8px;cursor:move;user-select:none;border-bottom:1px solid rgba(255,255,255,0.10);}
#cs-signoff-hud .cs-so-title{font-weight:600;}
#cs-signoff-hud .cs-so-tally{margin-left:auto;font-family:ui-monospace,SFMono-Regular,Menlo,monospace;}
#cs-signoff-hud .cs-so-tally.pass{color:#1de9b6;}#cs-signoff-hud .cs-so-tally.block{color:#ffb74d;}
#cs-signoff-hud .cs-so-collapse{background:none;border:none;color:var(--text-dim,#9aa0a8);cursor:pointer;font-size:11px;padding:0 2px;}
#cs-signoff-hud .cs-so-body{max-height:60vh;overflow-y:auto;padding:4px 8px;}
#cs-signoff-hud .cs-so-sec{text-transform:uppercase;letter-spacing:0.06em;font-size:9.5px;color:var(--text-dim,#9aa0a8);margin:6px 0 2px;}
#cs-signoff-hud .cs-so-row{display:flex;gap:6px;align-items:center;padding:1px 2px;cursor:pointer;border-radius:3px;}
#cs-signoff-hud .cs-so-row:hover{background:rgba(255,255,255,0.05);}
#cs-signoff-hud .cs-so-row.soft .cs-so-label{color:var(--text-dim,#9aa0a8);font-style:italic;}
#cs-signoff-hud .cs-so-glyph.ok{color:#1de9b6;}#cs-signoff-hud .cs-so-glyph.partial{color:#ffb74d;}
#cs-signoff-hud .cs-so-glyph.pending{color:rgba(176,190,197,0.55);}#cs-signoff-hud .cs-so-glyph.fail{color:#ff7043;}
#cs-signoff-hud .cs-so-glyph.na{color:rgba(176,190,197,0.40);}
#cs-signoff-hud .cs-so-foot{padding:6px 8px;}#cs-signoff-hud .cs-so-foot .cs-btn{width:100%;justify-content:center;}
`;

export function injectStyles() {
  if (document.getElementById('pinforge-overlay-styles')) return;
  const style = document.createElement('style');
  style.id = 'pinforge-overlay-styles';
  style.textContent = CSS;
  document.head.appendChild(style);
}
