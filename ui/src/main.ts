import { mount } from 'svelte';
import './theme.css';
import './app.css';
import App from './app/App.svelte';
import { isSaverMode } from './lib/api/commands';

// The main window's code is in this first script; the viewer window and the
// screen saver load their own.
async function start(): Promise<void> {
  const target = document.getElementById('app')!;
  if (new URLSearchParams(window.location.search).get('viewer') === '1') {
    document.body.style.margin = '0';
    document.body.style.background = 'var(--stage-grey-7)';
    const { default: ViewerWindowPage } = await import('./viewer/ViewerWindowPage.svelte');
    mount(ViewerWindowPage, { target });
    return;
  }
  // A failed check gets the main window.
  if (await isSaverMode().catch(() => false)) {
    const { default: ScreenSaverPage } = await import('./saver/ScreenSaverPage.svelte');
    mount(ScreenSaverPage, { target });
    return;
  }
  mount(App, { target });
}

void start();
