import { mount } from 'svelte';
import './app.css';
import App from './app/App.svelte';
import ViewerWindowPage from './viewer/ViewerWindowPage.svelte';
import ScreenSaverPage from './saver/ScreenSaverPage.svelte';
import { isSaverMode } from './lib/api/commands';

async function start(): Promise<void> {
  const target = document.getElementById('app')!;
  if (new URLSearchParams(window.location.search).get('viewer') === '1') {
    document.body.style.margin = '0';
    document.body.style.background = '#111';
    mount(ViewerWindowPage, { target });
    return;
  }
  // A failed check gets the main window.
  if (await isSaverMode().catch(() => false)) {
    mount(ScreenSaverPage, { target });
    return;
  }
  mount(App, { target });
}

void start();
